#pragma once
// Game controllers as the overlay sees them: one `PadEvent` per controller event, gathered
// from SDL's game-controller events by `Gamepads` and handled once per frame by
// `OverlayApp` (see app.hpp for what each button does).
//
// Controllers must keep working while the overlay window has no keyboard focus. SDL drops
// controller input then unless the hint SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS is "1";
// `Gamepads::open` sets it, and a program's main should call `allow_background_controllers()`
// before its own SDL_Init so the hint is in place from the start.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

union SDL_Event;

namespace tovaro::overlay {

// SDL's instance id of a connected controller.
using ControllerId = std::uint32_t;

// Buttons in SDL_GameControllerButton order (positions on a standard controller).
enum class Button : std::uint8_t {
  south,  // bottom face button: "Ⓐ", picks the highlighted game
  east,
  west,
  north,
  select,  // left small centre button (Back / View): shows or hides the overlay
  guide,
  start,
  left_stick,
  right_stick,
  left_shoulder,
  right_shoulder,
  dpad_up,
  dpad_down,
  dpad_left,
  dpad_right,
  other,
};

// What tells one physical controller from another across a disconnect: SDL's GUID (the same
// for two controllers of one model) and the serial number, where SDL knows one.
struct PadIdentity {
  std::string guid;
  std::string serial;
  friend bool operator==(const PadIdentity&, const PadIdentity&) = default;
};

struct PadEvent {
  enum class Kind { button_pressed, button_released, axis_moved, connected, disconnected, other };
  ControllerId id = 0;
  Kind kind = Kind::other;
  Button button = Button::other;  // for button events
  std::string description;        // the event as SDL describes it, for the log
  PadIdentity identity = {};      // for connected and disconnected events
};

// Sets SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS to "1". Call before SDL_Init.
void allow_background_controllers();

// The controller event as SDL describes it, or nothing when `event` is not a controller event.
// A device-added event carries SDL's device index; `id` gives the instance id to use instead.
PadEvent describe_controller_event(const SDL_Event& event, ControllerId id);

// SDL's game-controller context: opens controllers as they appear and turns SDL events into
// `PadEvent`s for the next frame.
class Gamepads {
 public:
  // Initialises SDL's game-controller subsystem (after `allow_background_controllers`), opens
  // every controller already attached and logs INFO "gamepad detected at startup" with `id`,
  // `name` and `connected` for each. Fails with a text naming the initialisation.
  static std::expected<std::unique_ptr<Gamepads>, std::string> open();
  ~Gamepads();
  Gamepads(const Gamepads&) = delete;
  Gamepads& operator=(const Gamepads&) = delete;

  // Takes one event polled by the window loop. Controller events are kept for `take_events`
  // (a newly added controller is opened first); returns whether it was one.
  bool accept(const SDL_Event& event);

  // The controller events accepted since the last call, oldest first.
  std::vector<PadEvent> take_events();

 private:
  Gamepads() = default;
  struct Open;
  std::vector<std::unique_ptr<Open>> open_;
  std::vector<PadEvent> waiting_;
};

}  // namespace tovaro::overlay
