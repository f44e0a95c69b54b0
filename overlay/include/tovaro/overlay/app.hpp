#pragma once
// `OverlayApp`: everything the window thread knows. The last party snapshot, whether the link
// is up, which controllers belong to which player, the cursors controllers move, and whether
// the overlay is shown over the game. Only the window thread touches it.
//
// A frame, driven by the window loop:
//   while (SDL_PollEvent(&e)) { /* toolkit */; app.accept(e); }   // controller events, F1
//   app.update();                                                  // steps 1-4 below
//   /* window step: visible/focus/full screen while app.shown(), draw from a copy of party() */
//
// `update` runs, in order:
//   1. drain the event channel without waiting (Connected / Disconnected / Snapshot);
//   2. with a party: bind pending joins, complete a pick (hiding when shown), compute whether
//      a vote is pending;
//   3. handle every controller event of the frame;
//   4. toggle the overlay when F1 was pressed (keyboard events reach the window only while it
//      has keyboard focus).
//
// Controller buttons, for a controller bound to a player:
//   | button       | no vote pending          | vote pending       |
//   | south ("Ⓐ")  | pick_from_shelf          | nothing            |
//   | D-pad up     | move_shelf_cursor(-1)    | cast_vote(id, -1)  |
//   | D-pad down   | move_shelf_cursor(+1)    | cast_vote(id, +1)  |
//   | select       | toggle_overlay           | toggle_overlay     |
// An unbound controller: select toggles the overlay; any other button joins it to the party
// (join_pad) unless its join is already pending. Only presses act; every event is logged.
//
// A bound controller that disconnects leaves its player with `PadMemory` for 10 minutes. When
// a controller with the same identity connects while that player is still in the party, it is
// bound to the player again at once, without a join (INFO "controller came back").
//
// Tests build one with `OverlayApp(receiver, sender, Parts{...})`, feed `NetEvent`s through
// the event channel and input through `update(FrameInput)`, and read the commands sent from
// the command channel's receiver.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tovaro/overlay/controller.hpp"
#include "tovaro/overlay/macos.hpp"
#include "tovaro/overlay/net.hpp"
#include "tovaro/overlay/pad_memory.hpp"
#include "tovaro/protocol/messages.hpp"

union SDL_Event;

namespace tovaro::overlay {

inline constexpr std::string_view log_target = "tovaro_overlay";

// Names offered to joining controllers, in order; then "Player N".
inline constexpr std::string_view pad_names[] = {"Falcon", "Panda",  "Mango", "Rocket",
                                                 "Disco",  "Waffle", "Ninja", "Pickle"};

// What one frame brings besides the event channel.
struct FrameInput {
  std::vector<PadEvent> pad_events;
  bool f1_pressed = false;
};

class OverlayApp {
 public:
  // Everything `OverlayApp` is built from besides the two channel ends.
  struct Parts {
    std::unique_ptr<Gamepads> gamepads;           // may be null: input only via FrameInput
    std::unique_ptr<macos::FocusHandover> focus;  // null: the system's
    bool small = false;
    // The time controllers' departures are measured with; null: the steady clock.
    std::function<PadMemory::Clock::time_point()> clock = nullptr;
  };

  // The program's constructor: opens the gamepad library (SDL game controllers), the system
  // focus handover, and small mode from the presence of TOVARO_OVERLAY_SMALL. Fails, with a
  // text naming the gamepad-library initialisation, when SDL's controllers cannot start; the
  // program then stops with that text.
  static std::expected<OverlayApp, std::string> create(EventReceiver events,
                                                       CommandSender commands);

  OverlayApp(EventReceiver events, CommandSender commands, Parts parts);
  OverlayApp(OverlayApp&&) noexcept;
  OverlayApp& operator=(OverlayApp&&) noexcept;
  ~OverlayApp();

  // Queues one command for the daemon. Never blocks; dropped silently when the link is gone.
  void send(protocol::ClientMessage message);

  // Takes one SDL event polled by the window loop: controller events and an F1 key press are
  // kept for the next `update`; everything else is passed over.
  void accept(const SDL_Event& event);
  // One frame with the input accepted since the last frame.
  void update();
  // One frame with the given input (plus any accepted SDL input).
  void update(FrameInput input);

  // Transitions of the overlay's visibility.
  void show_overlay();
  void hide_overlay();
  void toggle_overlay();

  // Controller operations, also used by the screens' clicks.
  void pick_from_shelf();
  void join_pad(ControllerId pad);
  void cast_vote(ControllerId pad, int step);
  void move_shelf_cursor(int step);
  void set_shelf_cursor(std::size_t index) { shelf_cursor_ = index; }

  // Read access for the screens and tests.
  const std::optional<protocol::PartySnapshot>& party() const { return party_; }
  bool connected() const { return connected_; }
  bool shown() const { return shown_; }
  bool small() const { return small_; }
  bool announced_open() const { return announced_open_; }
  bool has_previous_app() const { return previous_app_.has_value(); }
  std::size_t shelf_cursor() const { return shelf_cursor_; }
  const std::optional<protocol::GameId>& pending_pick() const { return pending_pick_; }
  const std::unordered_map<ControllerId, protocol::PlayerId>& pad_players() const {
    return pad_players_;
  }
  const std::unordered_map<ControllerId, std::string>& pending_joins() const {
    return pending_joins_;
  }
  const std::unordered_map<ControllerId, int>& vote_cursors() const { return vote_cursors_; }

 private:
  void apply(NetEvent& event);
  void bind_pending_joins();
  void complete_pick();
  void handle_pad_event(const PadEvent& event, bool vote_is_pending);
  void pad_connected(const PadEvent& event);
  void pad_disconnected(const PadEvent& event);

  std::optional<macos::PreviousApp> previous_app_;  // present only while shown
  EventReceiver events_;
  CommandSender commands_;
  std::unique_ptr<Gamepads> gamepads_;
  std::unique_ptr<macos::FocusHandover> focus_;
  std::function<PadMemory::Clock::time_point()> clock_;
  PadMemory pad_memory_;
  std::optional<protocol::PartySnapshot> party_;  // never cleared once set
  std::optional<protocol::GameId> pending_pick_;
  std::unordered_map<ControllerId, protocol::PlayerId> pad_players_;
  std::unordered_map<ControllerId, std::string> pending_joins_;
  std::unordered_map<ControllerId, int> vote_cursors_;  // an index into protocol::vote_options
  std::size_t shelf_cursor_ = 0;
  bool connected_ = false;
  bool shown_ = false;
  bool announced_open_ = false;
  bool small_ = false;
  bool f1_pressed_ = false;
};

}  // namespace tovaro::overlay
