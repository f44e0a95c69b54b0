#pragma once
// The dev daemon's party: a `PartySnapshot` and the rules that change it. Pure: no sockets,
// no clocks. The server around it feeds it client messages and the timed steps of a game
// session, and sends the snapshot out whenever `Effects::changed` says so.
//
// The rules, kept small for development and demos:
//  - four seats, 0 to 3. join_party adds a player with a new random id and seats them on the
//    requested seat when it is empty, else on the first empty seat, else on none;
//  - rename_player, set_player_color, set_player_avatar change one field; leave_party
//    removes the player, their seat and their vote;
//  - the playlist is the queue. It starts empty; the entries after `current` (all of them
//    when nothing is current) are waiting, their first one is the head. set_playlist replaces
//    the entries (every game must be in the library); `current` stays when it still points
//    into the list and is cleared otherwise;
//  - play_next moves that library game to the head (or puts it there when it is not waiting)
//    and starts a session of it. next starts the head; when nothing waits it appends the
//    library's game after the playlist's last entry and starts that. A session starts in
//    phase preparing with progress 0; `report_progress`, `mark_running` and `mark_finished`
//    move it on; finishing adds the game to the history and opens the vote. pause and resume
//    switch a running session;
//  - every game declares its settings (`PartySnapshot::settings`, the defaults as values);
//    set_setting stores a value that fits the game's declaration (the active session's game
//    when none is named) and refuses any other;
//  - vote records one position per player; once every seated player has voted (or at the
//    first vote when nobody is seated) the option with the most votes is decided, a tie going
//    to the earlier option (replay, skip, next_game, quit). `apply_outcome` then starts the
//    current entry again (replay), the head (next_game) or the entry after the head (skip),
//    the library filling in when the queue runs short, or ends the session (quit);
//  - open_overlay and close_overlay set `overlay_open`.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tovaro/protocol/messages.hpp>
#include <vector>

namespace tovaro::dev_daemon {

// What a step did, for the server to act on.
struct Effects {
  bool changed = false;                        // send the new snapshot to every connection
  std::optional<std::string> error;            // send this "error" back to the sender
  std::optional<protocol::SessionId> started;  // a session started: schedule its steps
  bool decided = false;                        // the vote was decided: schedule the outcome
  std::string summary;                         // what happened, for the log
};

class Party {
 public:
  using IdSource = std::function<protocol::Uuid()>;

  // `settings` holds what each game declares and the values it starts with.
  Party(std::vector<protocol::GameMeta> library, std::vector<protocol::GameSettings> settings,
        IdSource new_id);

  const protocol::PartySnapshot& snapshot() const { return party_; }

  Effects apply(const protocol::ClientMessage& message);

  // Timed steps of the session `session`; they do nothing once another session took over.
  Effects report_progress(const protocol::SessionId& session, std::uint8_t percent);
  Effects mark_running(const protocol::SessionId& session);
  Effects mark_finished(const protocol::SessionId& session);
  Effects apply_outcome(const protocol::SessionId& session);

 private:
  protocol::PartySnapshot party_;
  IdSource new_id_;
};

// The games the dev daemon offers: four of the sample catalog's games.
std::vector<protocol::GameMeta> demo_library();
// What each game of `demo_library()` declares: a toggle, a number and a choice, with the
// defaults as values.
std::vector<protocol::GameSettings> demo_settings();

}  // namespace tovaro::dev_daemon
