/*
 * Turns daemon events, controller events and the F1 key into the overlay's shown state and the
 * messages sent to the daemon. Each update first drains the event channel, then settles pending
 * joins and the pending pick against the latest party, and only then handles input, so a button
 * press is judged by the newest snapshot. An unbound controller that asks to join waits under its
 * chosen name until a player of that name appears, and is then bound to that player's id. Bindings
 * of departed controllers pass through the pad memory, which can hand them back on reconnection.
 */
#include "tovaro/overlay/app.hpp"

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <unordered_set>

#include "tovaro/logging/log.hpp"
#include "tovaro/protocol/party.hpp"

namespace tovaro::overlay {

std::expected<OverlayApp, std::string> OverlayApp::create(EventReceiver events,
                                                          CommandSender commands) {
  auto gamepads = Gamepads::open();
  if (!gamepads) return std::unexpected(gamepads.error());
  Parts parts;
  parts.gamepads = std::move(*gamepads);
  parts.focus = macos::system_focus_handover();
  // Present with any value, the empty one included, means small mode.
  parts.small = std::getenv("TOVARO_OVERLAY_SMALL") != nullptr;
  return OverlayApp(std::move(events), std::move(commands), std::move(parts));
}

// An empty focus or clock gets the system one. Gamepads may stay null: pad events then come only
// from the `FrameInput`.
OverlayApp::OverlayApp(EventReceiver events, CommandSender commands, Parts parts)
    : events_(std::move(events)),
      commands_(std::move(commands)),
      gamepads_(std::move(parts.gamepads)),
      focus_(parts.focus ? std::move(parts.focus) : macos::system_focus_handover()),
      clock_(parts.clock ? std::move(parts.clock) : [] { return PadMemory::Clock::now(); }),
      small_(parts.small) {}

OverlayApp::OverlayApp(OverlayApp&&) noexcept = default;
OverlayApp& OverlayApp::operator=(OverlayApp&&) noexcept = default;
OverlayApp::~OverlayApp() = default;

void OverlayApp::send(protocol::ClientMessage message) {
  commands_.send(std::move(message));
}

void OverlayApp::accept(const SDL_Event& event) {
  if (gamepads_ && gamepads_->accept(event)) return;
  // Only noted here; the next update acts on it. Repeats are skipped, so holding the key toggles
  // once.
  if (event.type == SDL_KEYDOWN && event.key.repeat == 0 && event.key.keysym.sym == SDLK_F1) {
    f1_pressed_ = true;
  }
}

void OverlayApp::update() {
  update(FrameInput{});
}

void OverlayApp::update(FrameInput input) {
  // 1. Everything the link has sent since the last frame, in order.
  while (auto event = events_.try_recv()) apply(*event);

  // 2. What the latest party means for joins, picks and the vote.
  bool vote_is_pending = false;
  if (party_) {
    bind_pending_joins();
    complete_pick();
    // Worked out once per frame, so all presses handled below are judged by the same answer.
    vote_is_pending = protocol::vote_pending(*party_);
  }

  // 3. Controllers: SDL's events first, then any handed in directly.
  if (gamepads_) {
    for (const PadEvent& event : gamepads_->take_events()) handle_pad_event(event, vote_is_pending);
  }
  for (const PadEvent& event : input.pad_events) handle_pad_event(event, vote_is_pending);

  // 4. The keyboard shortcut.
  const bool f1 = std::exchange(f1_pressed_, false) || input.f1_pressed;
  // The exchange above runs first, so a noted press is cleared even when the input carries one
  // too; both together toggle once.
  if (f1) toggle_overlay();
}

void OverlayApp::apply(NetEvent& event) {
  if (std::holds_alternative<Connected>(event)) {
    connected_ = true;
  } else if (std::holds_alternative<Disconnected>(event)) {
    // The party stays as it was, so the last snapshot remains in use while the link is down.
    connected_ = false;
  } else if (auto& snapshot = std::get<Snapshot>(event); snapshot.party) {
    party_ = std::move(*snapshot.party);
  }
}

// Needs `party_` to be set. The name is what ties a join to its player; a join whose name is not
// in the party yet stays pending.
void OverlayApp::bind_pending_joins() {
  for (auto it = pending_joins_.begin(); it != pending_joins_.end();) {
    const auto& players = party_->players;
    auto player = std::ranges::find(players, it->second, &protocol::Player::name);
    if (player == players.end()) {
      ++it;
      continue;
    }
    pad_players_.insert_or_assign(it->first, player->id);
    it = pending_joins_.erase(it);
  }
}

void OverlayApp::complete_pick() {
  if (!pending_pick_) return;
  const auto& session = party_->active_session;
  // Another game, or the picked one before it is running, leaves the pick waiting.
  if (!session || session->game != *pending_pick_ ||
      session->phase != protocol::SessionPhase::running) {
    return;
  }
  pending_pick_.reset();
  if (shown_) hide_overlay();
}

void OverlayApp::show_overlay() {
  shown_ = true;
  previous_app_ = focus_->capture_frontmost_app();
  announced_open_ = true;
  send(protocol::client::OpenOverlay{});
}

void OverlayApp::hide_overlay() {
  shown_ = false;
  // The exchange empties the field, so one captured application is brought forward at most once.
  if (auto app = std::exchange(previous_app_, std::nullopt)) std::move(*app).reactivate();
  if (announced_open_) {
    announced_open_ = false;
    send(protocol::client::CloseOverlay{});
  }
}

void OverlayApp::toggle_overlay() {
  if (shown_) {
    hide_overlay();
  } else {
    show_overlay();
  }
}

void OverlayApp::handle_pad_event(const PadEvent& event, bool vote_is_pending) {
  log::info(log_target, "gamepad event", {{"id", event.id}, {"event", event.description}});
  if (event.kind == PadEvent::Kind::connected) return pad_connected(event);
  if (event.kind == PadEvent::Kind::disconnected) return pad_disconnected(event);
  if (event.kind != PadEvent::Kind::button_pressed) return;

  // A bound controller steers the shelf, or the vote while one is pending.
  if (pad_players_.contains(event.id)) {
    switch (event.button) {
      case Button::south:
        if (!vote_is_pending) pick_from_shelf();
        break;
      case Button::dpad_up:
        if (vote_is_pending) {
          cast_vote(event.id, -1);
        } else {
          move_shelf_cursor(-1);
        }
        break;
      case Button::dpad_down:
        if (vote_is_pending) {
          cast_vote(event.id, +1);
        } else {
          move_shelf_cursor(+1);
        }
        break;
      case Button::select:
        toggle_overlay();
        break;
      default:
        break;
    }
    return;
  }

  // Without a player, select still toggles the overlay; any other button asks to join, and further
  // presses do nothing while that join is pending.
  if (event.button == Button::select) {
    toggle_overlay();
  } else if (!pending_joins_.contains(event.id)) {
    join_pad(event.id);
  }
}

void OverlayApp::pad_disconnected(const PadEvent& event) {
  auto bound = pad_players_.find(event.id);
  if (bound == pad_players_.end()) return;
  // The controller's id dies with it; its player waits for the controller to come back.
  pad_memory_.remember(event.identity, bound->second, clock_());
  // Erased only after the player was read through the iterator. Recall skips bound players, so
  // this also makes the player available again.
  pad_players_.erase(bound);
}

void OverlayApp::pad_connected(const PadEvent& event) {
  if (!party_ || pad_players_.contains(event.id) || pending_joins_.contains(event.id)) return;
  // Passing the current bindings keeps a player already held by another controller from being
  // given out twice.
  auto player = pad_memory_.recall(event.identity, clock_(), party_->players, pad_players_);
  if (!player) return;
  log::info(log_target, "controller came back",
            {{"pad", event.id}, {"player", player->to_string()}});
  pad_players_.emplace(event.id, *player);
}

void OverlayApp::move_shelf_cursor(int step) {
  if (!party_ || party_->library.empty()) return;
  // Signed, so stepping back from 0 gives -1 rather than wrapping: with 5 games, (-1 % 5 + 5) % 5
  // is 4.
  const auto count = static_cast<long long>(party_->library.size());
  const auto cursor = static_cast<long long>(shelf_cursor_ % party_->library.size());
  // A cursor past the end of a shrunken library is taken modulo the count first, so the
  // sum below cannot overflow and lands where (cursor + step) mod count would.
  shelf_cursor_ = static_cast<std::size_t>(((cursor + step) % count + count) % count);
}

void OverlayApp::pick_from_shelf() {
  // Also covers an empty library and a cursor left past the end of a shrunken one: nothing is
  // picked.
  if (!party_ || shelf_cursor_ >= party_->library.size()) return;
  protocol::GameId game = party_->library[shelf_cursor_].id;
  log::info(log_target, "lobby: picked from shelf", {{"game", game.text()}});
  send(protocol::client::PlayNext{game});
  pending_pick_ = std::move(game);
}

void OverlayApp::join_pad(ControllerId pad) {
  if (pad_players_.contains(pad) || pending_joins_.contains(pad)) return;
  std::unordered_set<std::string_view> in_use;
  if (party_) {
    for (const auto& player : party_->players) in_use.insert(player.name);
  }
  // Names still waiting count as taken, so two controllers joining in the same frame get different
  // ones and can be told apart when bound.
  for (const auto& [id, name] : pending_joins_) in_use.insert(name);

  std::string name;
  for (std::string_view candidate : pad_names) {
    if (!in_use.contains(candidate)) {
      name = candidate;
      break;
    }
  }
  if (name.empty()) {
    // With every listed name taken, 3 bound and 1 pending controllers give "Player 5".
    name = "Player " + std::to_string(pad_players_.size() + pending_joins_.size() + 1);
  }
  log::info(log_target, "controller joining party", {{"pad", pad}, {"name", name}});
  send(protocol::client::JoinParty{.name = name});
  pending_joins_.emplace(pad, std::move(name));
}

void OverlayApp::cast_vote(ControllerId pad, int step) {
  auto bound = pad_players_.find(pad);
  if (bound == pad_players_.end()) return;
  // A controller's first vote starts from 0, so with 3 options up lands on index 2 and down on 1.
  // Each step sends its vote at once.
  int& position = vote_cursors_[pad];
  constexpr int count = static_cast<int>(protocol::vote_options.size());
  position = ((position + step) % count + count) % count;
  send(protocol::client::Vote{bound->second, protocol::vote_options[position]});
}

}  // namespace tovaro::overlay
