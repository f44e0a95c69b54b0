#pragma once
// A game controller that exists only inside SDL, for pressing buttons from a test.

#include <SDL.h>

#include <stdexcept>
#include <string>

namespace tovaro::overlay::ui {

class VirtualPad {
 public:
  // Requires SDL's joystick subsystem (opened by `Gamepads::open`).
  VirtualPad() {
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.name = "Tovaro test pad";
    device_ = SDL_JoystickAttachVirtualEx(&desc);
    if (device_ < 0) throw std::runtime_error(std::string("virtual pad: ") + SDL_GetError());
    joystick_ = SDL_JoystickOpen(device_);
    if (joystick_ == nullptr)
      throw std::runtime_error(std::string("virtual pad: ") + SDL_GetError());
  }
  ~VirtualPad() {
    SDL_JoystickClose(joystick_);
    SDL_JoystickDetachVirtual(device_);
  }
  VirtualPad(const VirtualPad&) = delete;
  VirtualPad& operator=(const VirtualPad&) = delete;

  // Sets a button (SDL_GameControllerButton numbering); SDL reports the change at its next
  // event pump.
  void set(SDL_GameControllerButton button, bool down) {
    SDL_JoystickSetVirtualButton(joystick_, button, down ? 1 : 0);
  }

 private:
  int device_ = -1;
  SDL_Joystick* joystick_ = nullptr;
};

}  // namespace tovaro::overlay::ui
