/*
 * Opens game controllers through SDL and turns their events into `PadEvent`s. `open` starts the
 * SDL subsystem and opens what is already plugged in; after that `accept` follows controllers as
 * they come and go. Translated events wait in `waiting_` until `take_events` collects them.
 * `open_` owns the SDL handles and is searched by instance id, the same id the events carry.
 */
#include <SDL.h>

#include <algorithm>
#include <fmt/format.h>

#include "tovaro/logging/log.hpp"
#include "tovaro/overlay/app.hpp"
#include "tovaro/overlay/controller.hpp"

namespace tovaro::overlay {

// One controller opened through SDL, closed with this object.
struct Gamepads::Open {
  SDL_GameController* controller = nullptr;
  ControllerId id = 0;
  PadIdentity identity;

  // The controller at SDL's device `index`, or null when SDL cannot open it.
  static std::unique_ptr<Open> at(int index) {
    SDL_GameController* controller = SDL_GameControllerOpen(index);
    if (!controller) return nullptr;
    auto open = std::make_unique<Open>();
    open->controller = controller;
    // The instance id, unlike a device index, stays the same for as long as the controller is
    // connected, so later events can be matched to it.
    open->id = static_cast<ControllerId>(
        SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller)));
    // Room for the 32 hex digits of a GUID and the terminating null.
    char guid[33] = {};
    SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(SDL_GameControllerGetJoystick(controller)), guid,
                              sizeof guid);
    open->identity.guid = guid;
    // SDL returns null when the controller reports no serial; the identity then rests on the GUID
    // alone.
    if (const char* serial = SDL_GameControllerGetSerial(controller))
      open->identity.serial = serial;
    return open;
  }
  ~Open() {
    if (controller) SDL_GameControllerClose(controller);
  }
};

namespace {

// The cast relies on the `Button` values below `other` matching SDL's button numbers. Everything
// from `other` upwards collapses into `other`.
Button to_button(Uint8 sdl_button) {
  if (sdl_button < static_cast<Uint8>(Button::other)) return static_cast<Button>(sdl_button);
  return Button::other;
}

std::string button_name(Uint8 sdl_button) {
  const char* name =
      SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(sdl_button));
  // SDL has no name for a value outside its own list, so 40 would read "button40".
  return name ? name : fmt::format("button{}", sdl_button);
}

std::string axis_name(Uint8 sdl_axis) {
  const char* name =
      SDL_GameControllerGetStringForAxis(static_cast<SDL_GameControllerAxis>(sdl_axis));
  return name ? name : fmt::format("axis{}", sdl_axis);
}

}  // namespace

// Without this hint SDL holds back controller input while another application has the focus, and a
// button could not bring up the hidden overlay.
void allow_background_controllers() {
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
}

// The caller passes the id because where it is found depends on the event type. Types that set no
// `kind` here keep the default one and differ only in their description. `identity` is left for
// `Gamepads::accept` to fill in.
PadEvent describe_controller_event(const SDL_Event& event, ControllerId id) {
  PadEvent out;
  out.id = id;
  switch (event.type) {
    case SDL_CONTROLLERBUTTONDOWN:
      out.kind = PadEvent::Kind::button_pressed;
      out.button = to_button(event.cbutton.button);
      out.description = "ButtonPressed(" + button_name(event.cbutton.button) + ")";
      break;
    case SDL_CONTROLLERBUTTONUP:
      out.kind = PadEvent::Kind::button_released;
      out.button = to_button(event.cbutton.button);
      out.description = "ButtonReleased(" + button_name(event.cbutton.button) + ")";
      break;
    case SDL_CONTROLLERAXISMOTION:
      out.kind = PadEvent::Kind::axis_moved;
      out.description =
          fmt::format("AxisChanged({}, {})", axis_name(event.caxis.axis), event.caxis.value);
      break;
    case SDL_CONTROLLERDEVICEADDED:
      out.kind = PadEvent::Kind::connected;
      out.description = "Connected";
      break;
    case SDL_CONTROLLERDEVICEREMOVED:
      out.kind = PadEvent::Kind::disconnected;
      out.description = "Disconnected";
      break;
    case SDL_CONTROLLERDEVICEREMAPPED:
      out.description = "Remapped";
      break;
    case SDL_CONTROLLERTOUCHPADDOWN:
    case SDL_CONTROLLERTOUCHPADMOTION:
    case SDL_CONTROLLERTOUCHPADUP:
      out.description = "Touchpad";
      break;
    case SDL_CONTROLLERSENSORUPDATE:
      out.description = "SensorUpdate";
      break;
    default:
      out.description = fmt::format("Event({:#x})", event.type);
      break;
  }
  return out;
}

std::expected<std::unique_ptr<Gamepads>, std::string> Gamepads::open() {
  allow_background_controllers();
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
    return std::unexpected(fmt::format(
        "gamepad library initialisation failed (SDL game controllers): {}", SDL_GetError()));
  }
  // Created as soon as the subsystem is up, so that from here on its destructor balances the
  // initialisation.
  std::unique_ptr<Gamepads> pads(new Gamepads());
  for (int index = 0; index < SDL_NumJoysticks(); ++index) {
    if (!SDL_IsGameController(index)) continue;
    auto open = Open::at(index);
    // A controller that cannot be opened is skipped and does not fail the startup.
    if (!open) continue;
    const char* name = SDL_GameControllerName(open->controller);
    log::info(log_target, "gamepad detected at startup",
              {{"id", open->id},
               {"name", name ? name : ""},
               {"connected", SDL_GameControllerGetAttached(open->controller) == SDL_TRUE}});
    pads->open_.push_back(std::move(open));
  }
  return pads;
}

Gamepads::~Gamepads() {
  // The handles must be closed while the subsystem still runs. Left to member destruction, they
  // would be closed after the shutdown below.
  open_.clear();
  SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

// Takes the contiguous range of SDL's controller event types and returns false for the rest, so
// the caller can handle those itself. Events in the range are queued even if their controller is
// not in `open_`.
bool Gamepads::accept(const SDL_Event& event) {
  if (event.type < SDL_CONTROLLERAXISMOTION || event.type > SDL_CONTROLLERSENSORUPDATE) {
    return false;
  }
  ControllerId id = 0;
  PadIdentity identity;
  // Leaves `identity` empty when the controller is not open.
  auto identity_of = [&](ControllerId which) {
    auto open = std::ranges::find(open_, which, [](const auto& o) { return o->id; });
    if (open != open_.end()) identity = (*open)->identity;
  };
  switch (event.type) {
    case SDL_CONTROLLERDEVICEADDED: {
      // `which` is a device index here; every other controller event carries the instance id.
      const int index = event.cdevice.which;
      const SDL_JoystickID instance = SDL_JoystickGetDeviceInstanceID(index);
      id = static_cast<ControllerId>(instance);
      // SDL also announces controllers that were present at startup, which `open` has already
      // opened. Opening one again would add a second entry and a second reference to the same
      // device.
      const bool known = std::ranges::any_of(open_, [&](const auto& o) { return o->id == id; });
      if (!known) {
        // If opening fails, the event is still queued, with the instance id from above and an
        // empty identity.
        if (auto open = Open::at(index)) {
          id = open->id;
          open_.push_back(std::move(open));
        }
      }
      identity_of(id);
      break;
    }
    case SDL_CONTROLLERDEVICEREMOVED:
      id = static_cast<ControllerId>(event.cdevice.which);
      // The identity has to be copied before the erase, which destroys the entry and closes its
      // handle. It is what lets a returning controller be recognised later.
      identity_of(id);
      std::erase_if(open_, [&](const auto& o) { return o->id == id; });
      break;
    case SDL_CONTROLLERAXISMOTION:
      id = static_cast<ControllerId>(event.caxis.which);
      break;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
      id = static_cast<ControllerId>(event.cbutton.which);
      break;
    case SDL_CONTROLLERDEVICEREMAPPED:
      id = static_cast<ControllerId>(event.cdevice.which);
      break;
    case SDL_CONTROLLERTOUCHPADDOWN:
    case SDL_CONTROLLERTOUCHPADMOTION:
    case SDL_CONTROLLERTOUCHPADUP:
      id = static_cast<ControllerId>(event.ctouchpad.which);
      break;
    case SDL_CONTROLLERSENSORUPDATE:
      id = static_cast<ControllerId>(event.csensor.which);
      break;
    default:
      break;
  }
  waiting_.push_back(describe_controller_event(event, id));
  // Set only for added and removed controllers; for the other events it is empty.
  waiting_.back().identity = std::move(identity);
  return true;
}

// Leaves the queue empty, so each event is handed out once, in the order it was accepted.
std::vector<PadEvent> Gamepads::take_events() {
  return std::exchange(waiting_, {});
}

}  // namespace tovaro::overlay
