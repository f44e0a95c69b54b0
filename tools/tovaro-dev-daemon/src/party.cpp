/*
 * Keeps the party's rules as steps on one PartySnapshot, each returning Effects that say what
 * changed and which timed step is due. It neither waits nor sends: the caller does both and comes
 * back with the session's id. A game goes from start_game through mark_running to mark_finished,
 * which opens the vote; the last missing vote decides it, and apply_outcome starts another game or
 * returns to the lobby. Since each start makes a new id, steps for a replaced session are ignored.
 */
#include <algorithm>
#include <array>
#include <tovaro/dev_daemon/party.hpp>

namespace tovaro::dev_daemon {

namespace {

using namespace protocol;
constexpr std::size_t kSeats = 4;

Effects changed(std::string summary) {
  Effects effects;
  effects.changed = true;
  effects.summary = std::move(summary);
  return effects;
}
Effects refused(std::string error) {
  Effects effects;
  effects.error = std::move(error);
  return effects;
}
// Neither an error nor a change, so the caller sends nothing.
Effects unchanged() {
  return {};
}

// The rules for each client message, applied to one snapshot.
struct Rules {
  // Both members are borrowed from the Party, which builds a Rules for the length of one call.
  PartySnapshot& party;
  const Party::IdSource& new_id;

  // Returns null for an unknown id. The pointer goes into the players vector, so it must not be
  // kept across a join or leave.
  Player* find_player(const PlayerId& id) {
    auto it = std::ranges::find(party.players, id, &Player::id);
    return it == party.players.end() ? nullptr : &*it;
  }
  Effects no_player(const PlayerId& id) { return refused("no player " + id.to_string()); }

  Effects operator()(const client::Hello&) { return unchanged(); }

  // Gives the player the requested seat if it exists and is free, otherwise the first free one.
  // With seats 0 and 2 taken, a request for seat 2 ends on seat 1. When no seat is free the player
  // still joins, without one.
  Effects operator()(const client::JoinParty& join) {
    Player player{PlayerId(new_id()), join.name, join.color, join.avatar, join.library};
    auto is_free = [](const Seat& seat) { return seat.occupant.kind == SeatOccupant::Kind::empty; };
    auto seat = party.seats.end();
    if (join.seat) {
      seat = std::ranges::find(party.seats, *join.seat, &Seat::index);
      if (seat != party.seats.end() && !is_free(*seat)) seat = party.seats.end();
    }
    if (seat == party.seats.end()) seat = std::ranges::find_if(party.seats, is_free);
    std::string where = "no seat";
    if (seat != party.seats.end()) {
      seat->occupant = SeatOccupant::local(player.id);
      where = "seat " + std::to_string(seat->index);
    }
    // Put together before player is moved into the list.
    std::string summary = "joined " + player.id.debug() + " \"" + join.name + "\" on " + where;
    party.players.push_back(std::move(player));
    return changed(std::move(summary));
  }

  // Removes the player, their seat and their vote before checking the vote, because the one
  // leaving may be the one everybody waited for. If A has voted and B has not, B leaving decides
  // the vote for A's option. If the leaver held the only position, the vote stays open.
  Effects operator()(const client::LeaveParty& leave) {
    if (!find_player(leave.player_id)) return no_player(leave.player_id);
    std::erase_if(party.players, [&](const Player& p) { return p.id == leave.player_id; });
    for (Seat& seat : party.seats) {
      if (seat.occupant.player() == leave.player_id) seat.occupant = SeatOccupant::empty();
    }
    std::erase_if(party.vote.positions,
                  [&](const VotePosition& v) { return v.player_id == leave.player_id; });
    Effects effects = changed(leave.player_id.debug() + " left");
    effects.decided = decide_when_everyone_voted();
    return effects;
  }

  Effects operator()(const client::RenamePlayer& rename) {
    Player* player = find_player(rename.player_id);
    if (!player) return no_player(rename.player_id);
    player->name = rename.name;
    return changed("renamed " + rename.player_id.debug() + " to \"" + rename.name + "\"");
  }

  Effects operator()(const client::SetPlayerColor& color) {
    Player* player = find_player(color.player_id);
    if (!player) return no_player(color.player_id);
    player->color = color.color;
    return changed("recoloured " + color.player_id.debug() + " " + color.color);
  }

  Effects operator()(const client::SetPlayerAvatar& avatar) {
    Player* player = find_player(avatar.player_id);
    if (!player) return no_player(avatar.player_id);
    player->avatar = avatar.avatar;
    return changed("new face for " + avatar.player_id.debug());
  }

  // Looks the game up by playlist position, so that a later Next continues from there. A session
  // already active is replaced.
  Effects operator()(const client::PlayNext& play) {
    auto entry = std::ranges::find(party.playlist.entries, play.game, &PlaylistEntry::game);
    if (entry == party.playlist.entries.end()) return refused("unknown game " + play.game.text());
    return start_game(static_cast<std::size_t>(entry - party.playlist.entries.begin()));
  }

  Effects operator()(const client::Next&) { return start_after_current(1); }

  Effects operator()(const client::Pause&) {
    return set_phase(SessionPhase::running, SessionPhase::paused);
  }
  Effects operator()(const client::Resume&) {
    return set_phase(SessionPhase::paused, SessionPhase::running);
  }

  Effects operator()(const client::OpenOverlay&) { return set_overlay(true); }
  Effects operator()(const client::CloseOverlay&) { return set_overlay(false); }

  // Any player in the party may vote, seated or not. A second vote overwrites the first, so each
  // player has at most one position.
  Effects operator()(const client::Vote& vote) {
    if (!party.vote.open) return refused("no vote is open");
    if (!find_player(vote.player_id)) return no_player(vote.player_id);
    auto position =
        std::ranges::find(party.vote.positions, vote.player_id, &VotePosition::player_id);
    if (position != party.vote.positions.end()) {
      position->option = vote.option;
    } else {
      party.vote.positions.push_back({vote.player_id, vote.option});
    }
    Effects effects =
        changed(vote.player_id.debug() + " votes " + std::string(wire_name(vote.option)));
    // Done before the effects are returned, so the snapshot sent for this vote already shows the
    // decision.
    effects.decided = decide_when_everyone_voted();
    return effects;
  }

  // Overload resolution prefers the exact non-template rules above, so this takes just the message
  // types that have none.
  template <class Other>
  Effects operator()(const Other&) {
    return refused("the dev daemon does not handle this message");
  }

  Effects set_overlay(bool open) {
    // Repeating the current state causes no broadcast.
    if (party.overlay_open == open) return unchanged();
    party.overlay_open = open;
    return changed(open ? "overlay opened" : "overlay closed");
  }

  // Moves the active session on only from the phase given: a Pause while the game is still
  // preparing is refused.
  Effects set_phase(SessionPhase from, SessionPhase to) {
    if (!party.active_session || party.active_session->phase != from) {
      return refused("no session is " + std::string(wire_name(from)));
    }
    party.active_session->phase = to;
    return changed("session " + std::string(wire_name(to)));
  }

  // The index must lie within the playlist. The new session id makes pending timers of the earlier
  // session ineffective, and the fresh vote drops any positions or decision left from it.
  Effects start_game(std::size_t index) {
    const PlaylistEntry& entry = party.playlist.entries[index];
    party.playlist.current = index;
    party.active_session = SessionInfo{new_id(), entry.game, SessionPhase::preparing, {}, {}};
    party.vote = VoteSnapshot{};
    Effects effects = changed("starting " + entry.game.text());
    effects.started = party.active_session->id;
    return effects;
  }

  // Steps 0 replays the current game, and counting wraps at the end: from index 3 of 4, one step
  // gives 0 and two give 1. With no current game it starts at index 0, whatever the steps.
  Effects start_after_current(std::size_t steps) {
    const std::size_t count = party.playlist.entries.size();
    if (count == 0) return refused("the playlist is empty");
    std::size_t index = party.playlist.current ? (*party.playlist.current + steps) % count : 0;
    return start_game(index);
  }

  // Decides the open vote once every seated player has a position.
  bool decide_when_everyone_voted() {
    VoteSnapshot& vote = party.vote;
    // Without positions all counts would be zero and the first option would win, for instance when
    // nobody is seated.
    if (!vote.open || vote.positions.empty()) return false;
    // Waits for seated players only; votes of players without a seat are still counted below.
    for (const Seat& seat : party.seats) {
      auto seated = seat.occupant.player();
      if (seated && std::ranges::find(vote.positions, *seated, &VotePosition::player_id) ==
                        vote.positions.end()) {
        return false;
      }
    }
    std::array<int, 4> counts{};
    // The option's value is the index, so the options must stay within 0 to 3. Counts of 1, 2, 2,
    // 0 pick index 1.
    for (const VotePosition& p : vote.positions) ++counts[static_cast<std::size_t>(p.option)];
    auto winner = std::ranges::max_element(counts);  // first of equal maxima: earlier option
    vote.decided = static_cast<VoteOption>(winner - counts.begin());
    vote.open = false;
    return true;
  }
};

}  // namespace

Party::Party(std::vector<GameMeta> library, IdSource new_id) : new_id_(std::move(new_id)) {
  for (std::size_t i = 0; i < kSeats; ++i) {
    party_.seats.push_back(Seat{static_cast<SeatIndex>(i), SeatOccupant::empty(), {}});
  }
  for (const GameMeta& game : library) {
    party_.playlist.entries.push_back({game.id, game.title});
    // Its games need no process of their own to start, so every one of them is up.
    party_.connected_games.push_back(game.id);
  }
  // Moved last, since the loop above still reads it.
  party_.library = std::move(library);
}

Effects Party::apply(const ClientMessage& message) {
  return std::visit(Rules{party_, new_id_}, message);
}

// A timer of a replaced session is told by its id and gives no error, as nobody asked for the
// step.
Effects Party::mark_running(const SessionId& session) {
  if (!party_.active_session || party_.active_session->id != session) return unchanged();
  return Rules{party_, new_id_}.set_phase(SessionPhase::preparing, SessionPhase::running);
}

// Finishes a session that is running or paused, but only once, so the history gets one entry per
// session. The vote is reset before it opens, so it starts with no positions and no decision.
Effects Party::mark_finished(const SessionId& session) {
  auto& active = party_.active_session;
  if (!active || active->id != session || active->phase == SessionPhase::finished) {
    return unchanged();
  }
  active->phase = SessionPhase::finished;
  party_.history.push_back(active->game);
  party_.vote = VoteSnapshot{};
  party_.vote.open = true;
  return changed(active->game.text() + " finished, the vote is open");
}

// Needs the same session still active and its vote decided. From index 0 of the playlist, replay
// starts index 0, next_game index 1 and skip index 2.
Effects Party::apply_outcome(const SessionId& session) {
  auto& active = party_.active_session;
  if (!active || active->id != session || !party_.vote.decided) return unchanged();
  Rules rules{party_, new_id_};
  switch (*party_.vote.decided) {
    case VoteOption::replay:
      return rules.start_after_current(0);
    case VoteOption::next_game:
      return rules.start_after_current(1);
    case VoteOption::skip:
      return rules.start_after_current(2);
    case VoteOption::quit:
      break;
  }
  active.reset();
  // With no current game, a Next from the lobby starts at the top of the playlist.
  party_.playlist.current.reset();
  party_.vote = VoteSnapshot{};
  return changed("the party went back to the lobby");
}

std::vector<GameMeta> demo_library() {
  auto game = [](std::string id, std::string title, std::string tagline, std::string emoji,
                 std::string color, std::uint8_t min, std::uint8_t max) {
    GameMeta meta;
    meta.id = GameId(std::move(id));
    meta.title = std::move(title);
    meta.tagline = std::move(tagline);
    meta.emoji = std::move(emoji);
    meta.color = std::move(color);
    // to_string takes the small integers as numbers, not characters, so 1 and 4 give "1-4
    // players".
    meta.players = std::to_string(min) + "-" + std::to_string(max) + " players";
    meta.min_players = min;
    meta.max_players = max;
    return meta;
  };
  // The order here becomes the playlist order, which next_game and skip follow.
  return {
      game("jumpy", "Jumpy", "High-voltage pixel platformer brawl!", "🦘", "#ff5555", 1, 4),
      game("crumb-kart", "Crumb Kart", "Kitchen-counter racing at ankle height.", "🏎️", "#f59e0b",
           2, 8),
      game("orbit-bakery", "Orbit Bakery", "Bake in zero gravity before the bread floats away.",
           "🥐", "#8b5cf6", 2, 4),
      game("tidepool-tennis", "Tidepool Tennis", "Crabs with rackets. Mind the tide.", "🦀",
           "#0ea5e9", 2, 4),
  };
}

}  // namespace tovaro::dev_daemon
