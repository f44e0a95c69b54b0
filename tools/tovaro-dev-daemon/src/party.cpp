/*
 * Keeps the state of one party and changes it in answer to client messages and to the progress of
 * the running game. Party::apply hands each message to the matching overload in Rules, which edits
 * the snapshot in place and returns Effects: a change with its summary, an error, or neither. A
 * session goes from preparing through running to finished, and finishing opens a vote. Once the
 * seated players have voted, apply_outcome turns the result into a replay, another game or the
 * lobby. The session calls carry an id, so one meant for a replaced session changes nothing.
 */
#include <algorithm>
#include <array>
#include <tovaro/dev_daemon/party.hpp>
#include <tovaro/protocol/party.hpp>

namespace tovaro::dev_daemon {

namespace {

using namespace protocol;
// Seats are numbered from 0 to 3 in the constructor. A party may hold more players than this; the
// extra ones have no seat.
constexpr std::size_t kSeats = 4;
// A long demo keeps adding played entries; beyond this many the oldest played ones go.
constexpr std::size_t kMaxPlaylistEntries = 100;
constexpr std::string_view kLoadingLabel = "Loading level…";

// The summary says what happened in words. Callers such as mark_running test the changed flag to
// see whether the step took place.
Effects changed(std::string summary) {
  Effects effects;
  effects.changed = true;
  effects.summary = std::move(summary);
  return effects;
}
// Leaves the changed flag unset, so a refusal must be returned before anything in the snapshot is
// written.
Effects refused(std::string error) {
  Effects effects;
  effects.error = std::move(error);
  return effects;
}
// Neither a change nor an error: used for requests that already hold and for calls about a session
// that is no longer current.
Effects unchanged() {
  return {};
}

// What is wrong with `value` for the setting `declared`, or nothing when it fits.
struct SettingCheck {
  // Both members are references, so a check is built, used in one std::visit and dropped, as
  // SetSetting does.
  const SettingSpec& declared;
  const SettingValue& value;

  std::string name() const { return "`" + declared.key + "`"; }

  std::optional<std::string> operator()(const ToggleSetting&) const {
    // The value must hold a bool itself; the number 1 or the string "true" is refused.
    if (std::holds_alternative<bool>(value)) return std::nullopt;
    return name() + " is a toggle: it takes true or false";
  }
  std::optional<std::string> operator()(const NumberSetting& number) const {
    const auto range = std::to_string(number.min) + " to " + std::to_string(number.max);
    // Values of another type are turned away before the limits are looked at. Both limits are
    // inclusive: with 1 to 10, the value 10 passes and 70 gives "is at most 10, not 70".
    const auto* given = std::get_if<std::int64_t>(&value);
    if (!given) return name() + " takes a whole number from " + range;
    if (*given < number.min) {
      return name() + " is at least " + std::to_string(number.min) + ", not " +
             std::to_string(*given);
    }
    if (*given > number.max) {
      return name() + " is at most " + std::to_string(number.max) + ", not " +
             std::to_string(*given);
    }
    return std::nullopt;
  }
  std::optional<std::string> operator()(const ChoiceSetting& choice) const {
    const auto* given = std::get_if<std::string>(&value);
    // The match is exact, including case, so "easy" does not fit an option "Easy".
    if (given && std::ranges::find(choice.options, *given) != choice.options.end()) {
      return std::nullopt;
    }
    std::string options;
    for (const std::string& option : choice.options) {
      // The separator goes in front of every option but the first, giving "Easy", "Normal", "Hard"
      // with no trailing comma.
      options += (options.empty() ? "\"" : ", \"") + option + "\"";
    }
    return name() + " takes one of " + options;
  }
};

// The rules for each client message, applied to one snapshot.
struct Rules {
  // Edited in place with no rollback, so each rule makes its checks first and writes only when
  // nothing can be refused any more.
  PartySnapshot& party;
  const Party::IdSource& new_id;

  // The pointer leads into the players vector and is good only until a player is added or removed.
  Player* find_player(const PlayerId& id) {
    auto it = std::ranges::find(party.players, id, &Player::id);
    return it == party.players.end() ? nullptr : &*it;
  }
  Effects no_player(const PlayerId& id) { return refused("no player " + id.to_string()); }

  const GameMeta* find_game(const GameId& id) const {
    auto it = std::ranges::find(party.library, id, &GameMeta::id);
    return it == party.library.end() ? nullptr : &*it;
  }
  Effects unknown_game(const GameId& id) {
    return refused("no game `" + id.text() + "` in the library");
  }

  // Index of the queue's head: the entry after the current one, or the first.
  std::size_t head() const { return first_waiting(party.playlist); }

  Effects operator()(const client::Hello&) { return unchanged(); }

  Effects operator()(const client::JoinParty& join) {
    // The id is made here and not taken from the client. It goes into the seat and the summary
    // before the player is moved into the list below.
    Player player{PlayerId(new_id()), join.name, join.color, join.avatar, join.library};
    auto is_free = [](const Seat& seat) { return seat.occupant.kind == SeatOccupant::Kind::empty; };
    auto seat = party.seats.end();
    if (join.seat) {
      seat = std::ranges::find(party.seats, *join.seat, &Seat::index);
      // A requested seat that is taken is treated like one that does not exist, and the search
      // below picks the first free seat instead. Asking for a seat is therefore a wish: with seat
      // 2 taken and seat 0 free, the player lands on seat 0. With all seats taken, the player
      // still joins, without one.
      if (seat != party.seats.end() && !is_free(*seat)) seat = party.seats.end();
    }
    if (seat == party.seats.end()) seat = std::ranges::find_if(party.seats, is_free);
    std::string where = "no seat";
    if (seat != party.seats.end()) {
      seat->occupant = SeatOccupant::local(player.id);
      where = "seat " + std::to_string(seat->index);
    }
    std::string summary = "joined " + player.id.debug() + " \"" + join.name + "\" on " + where;
    party.players.push_back(std::move(player));
    return changed(std::move(summary));
  }

  Effects operator()(const client::LeaveParty& leave) {
    if (!find_player(leave.player_id)) return no_player(leave.player_id);
    // The seat and the vote refer to the player by id, so both are cleared below as well;
    // otherwise the seat would stay taken by somebody who is gone.
    std::erase_if(party.players, [&](const Player& p) { return p.id == leave.player_id; });
    for (Seat& seat : party.seats) {
      if (seat.occupant.player() == leave.player_id) seat.occupant = SeatOccupant::empty();
    }
    std::erase_if(party.vote.positions,
                  [&](const VotePosition& v) { return v.player_id == leave.player_id; });
    Effects effects = changed(leave.player_id.debug() + " left");
    // Leaving can complete a vote. If two players are seated and one has voted, the other one's
    // departure removes the last missing position. The seats must be cleared before this call, or
    // the departed player would still be waited for.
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

  Effects operator()(const client::SetPlaylist& set) {
    if (set.entries.size() > kMaxPlaylistEntries) {
      return refused("the playlist holds at most " + std::to_string(kMaxPlaylistEntries) +
                     " entries");
    }
    // The new list is built apart and swapped in only when every game was found, so one unknown
    // game leaves the old playlist untouched.
    std::vector<PlaylistEntry> entries;
    for (const PlaylistEntry& entry : set.entries) {
      const GameMeta* game = find_game(entry.game);
      if (!game) return unknown_game(entry.game);
      // The title comes from the library; the one the client sent is ignored.
      entries.push_back({game->id, game->title});
    }
    PlaylistSnapshot& playlist = party.playlist;
    playlist.entries = std::move(entries);
    // Keeps current a valid index, which head() and replay() build on. With current at 3, a new
    // list of two entries clears it and the queue waits from the first entry again; a list of five
    // keeps it at 3.
    if (playlist.current && *playlist.current >= playlist.entries.size()) playlist.current.reset();
    return changed("the playlist has " + std::to_string(playlist.entries.size()) + " entries");
  }

  Effects operator()(const client::PlayNext& play) {
    // Checked before to_head, which changes the playlist. The game then starts at once and
    // replaces any session that is active.
    if (!find_game(play.game)) return unknown_game(play.game);
    return start_game(to_head(play.game));
  }

  Effects operator()(const client::Next&) { return start_waiting(0); }

  Effects operator()(const client::SetSetting& set) {
    // A message without a game means the active session's game, so one of the two must be there
    // before the reference below is taken.
    if (!set.game && !party.active_session) {
      return refused("set_setting names no game and no session is active");
    }
    const GameId& game = set.game ? *set.game : party.active_session->game;
    auto settings = std::ranges::find(party.settings, game, &GameSettings::game);
    if (settings == party.settings.end()) {
      // Tells a known game without settings apart from a game the library does not have.
      return find_game(game) ? refused(game.text() + " declares no settings") : unknown_game(game);
    }
    auto declared = std::ranges::find(settings->specs, set.key, &SettingSpec::key);
    if (declared == settings->specs.end()) {
      return refused(game.text() + " has no setting `" + set.key + "`");
    }
    // The declared kind picks the check, and a returned text is the reason for the refusal. It
    // runs before the value is looked up, because operator[] would insert a missing key.
    if (auto misfit = std::visit(SettingCheck{*declared, set.value}, declared->kind)) {
      return refused(game.text() + ": " + *misfit);
    }
    SettingValue& value = settings->values[set.key];
    // Setting the same value again counts as no change.
    if (value == set.value) return unchanged();
    value = set.value;
    return changed("set " + game.text() + " " + set.key);
  }

  Effects operator()(const client::Pause&) {
    return set_phase(SessionPhase::running, SessionPhase::paused);
  }
  Effects operator()(const client::Resume&) {
    return set_phase(SessionPhase::paused, SessionPhase::running);
  }

  Effects operator()(const client::OpenOverlay&) { return set_overlay(true); }
  Effects operator()(const client::CloseOverlay&) { return set_overlay(false); }

  Effects operator()(const client::Vote& vote) {
    // The vote closes as soon as it is decided, so a later message can no longer alter the result.
    if (!party.vote.open) return refused("no vote is open");
    if (!find_player(vote.player_id)) return no_player(vote.player_id);
    auto position =
        std::ranges::find(party.vote.positions, vote.player_id, &VotePosition::player_id);
    // One position per player: voting again while the vote is open replaces the earlier option,
    // which keeps the count in decide_when_everyone_voted right.
    if (position != party.vote.positions.end()) {
      position->option = vote.option;
    } else {
      party.vote.positions.push_back({vote.player_id, vote.option});
    }
    Effects effects =
        changed(vote.player_id.debug() + " votes " + std::string(wire_name(vote.option)));
    effects.decided = decide_when_everyone_voted();
    return effects;
  }

  // Catches each message type that has no overload of its own, which std::visit needs in order to
  // compile. A plain overload wins over this template, so a new rule takes effect just by being
  // added.
  template <class Other>
  Effects operator()(const Other&) {
    return refused("the dev daemon does not handle this message");
  }

  Effects set_overlay(bool open) {
    if (party.overlay_open == open) return unchanged();
    party.overlay_open = open;
    return changed(open ? "overlay opened" : "overlay closed");
  }

  // Moves the session on only from the expected phase. Pausing a finished session, for example, is
  // refused with "no session is running" and leaves the phase alone.
  Effects set_phase(SessionPhase from, SessionPhase to) {
    if (!party.active_session || party.active_session->phase != from) {
      return refused("no session is " + std::string(wire_name(from)));
    }
    party.active_session->phase = to;
    return changed("session " + std::string(wire_name(to)));
  }

  // Uses the id as the title when the library does not have the game.
  PlaylistEntry entry_of(const GameId& id) const {
    const GameMeta* game = find_game(id);
    return {id, game ? game->title : id.text()};
  }

  // Moves `game` to the head when it is waiting, else puts a new entry there; returns the
  // head's index.
  std::size_t to_head(const GameId& game) {
    // The search starts at the head, so entries already played or playing are not moved. With A
    // playing in A, B, C, D, asking for D gives A, D, B, C: rotate shifts B and C back by one and
    // keeps their order. Asking for A finds nothing waiting and inserts a second A after the
    // first.
    auto& entries = party.playlist.entries;
    const auto at = entries.begin() + static_cast<std::ptrdiff_t>(head());
    auto waiting = std::ranges::find(at, entries.end(), game, &PlaylistEntry::game);
    if (waiting != entries.end()) {
      std::rotate(at, waiting, waiting + 1);
    } else {
      entries.insert(at, entry_of(game));
    }
    // Worked out again as an index, since the insert may have invalidated the iterator.
    return head();
  }

  // Starts the entry `skip` places after the head. When the queue is shorter, the library's
  // games after the playlist's last entry stand in for the missing places, and the one that
  // starts is appended.
  Effects start_waiting(std::size_t skip) {
    auto& entries = party.playlist.entries;
    // May lie past the end of the playlist; the rest of the method deals with that case.
    const std::size_t index = head() + skip;
    if (index < entries.size()) return start_game(index);
    const auto& library = party.library;
    if (library.empty()) return refused("the library is empty");
    // Adding one step to the last position wraps around to 0.
    std::size_t last = library.size() - 1;  // so that an empty playlist goes on with the first
    if (!entries.empty()) {
      auto it = std::ranges::find(library, entries.back().game, &GameMeta::id);
      if (it != library.end()) last = static_cast<std::size_t>(it - library.begin());
    }
    // Counts how far past the end the wanted place lies. With four games, a playlist holding only
    // the first one as current, and skip 0, index is 1 and steps is 1, so the library's second
    // game starts. With skip 1, steps is 2 and the third one starts. The modulo wraps from the
    // last game to the first.
    const std::size_t steps = index - entries.size() + 1;
    entries.push_back(entry_of(library[(last + steps) % library.size()].id));
    return start_game(entries.size() - 1);
  }

  // Needs an active session, which apply_outcome has checked. Without a current entry, as after a
  // shorter playlist was set, the session's game is put at the head first.
  Effects replay() {
    if (party.playlist.current) return start_game(*party.playlist.current);
    return start_game(to_head(party.active_session->game));
  }

  Effects start_game(std::size_t index) {
    auto& entries = party.playlist.entries;
    // Only played entries give way.
    const std::size_t over =
        entries.size() > kMaxPlaylistEntries ? entries.size() - kMaxPlaylistEntries : 0;
    // Never reaches the entry about to start. With 101 entries and index 100, one entry goes and
    // the index becomes 99; with index 0 nothing is dropped and the list stays longer for now.
    const std::size_t dropped = std::min(index, over);
    entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(dropped));
    index -= dropped;
    // Taken after the erase, which would have left an earlier reference pointing at the wrong
    // entry.
    const PlaylistEntry& entry = entries[index];
    party.playlist.current = index;
    // The fresh id makes later calls for the previous session miss. The vote is cleared along with
    // it, so an old decision cannot be applied to this session.
    party.active_session =
        SessionInfo{new_id(), entry.game, SessionPhase::preparing, 0, std::string(kLoadingLabel)};
    party.vote = VoteSnapshot{};
    Effects effects = changed("starting " + entry.game.text());
    effects.started = party.active_session->id;
    return effects;
  }

  // Decides the open vote once every seated player has a position.
  bool decide_when_everyone_voted() {
    VoteSnapshot& vote = party.vote;
    // Without the test for no positions, a party with nobody seated would decide on a count of all
    // zeros, for instance when the only voter leaves.
    if (!vote.open || vote.positions.empty()) return false;
    for (const Seat& seat : party.seats) {
      // Only seated players are waited for. A player without a seat may vote and is counted, but
      // does not hold up the decision.
      auto seated = seat.occupant.player();
      if (seated && std::ranges::find(vote.positions, *seated, &VotePosition::player_id) ==
                        vote.positions.end()) {
        return false;
      }
    }
    // One counter per VoteOption, indexed by the enum's value, so its values must stay within 0 to
    // 3. Counts of 1, 0, 1, 0 give the option with value 0.
    std::array<int, 4> counts{};
    for (const VotePosition& p : vote.positions) ++counts[static_cast<std::size_t>(p.option)];
    auto winner = std::ranges::max_element(counts);  // first of equal maxima: earlier option
    vote.decided = static_cast<VoteOption>(winner - counts.begin());
    vote.open = false;
    return true;
  }
};

}  // namespace

Party::Party(std::vector<GameMeta> library, std::vector<GameSettings> settings, IdSource new_id)
    : new_id_(std::move(new_id)) {
  for (std::size_t i = 0; i < kSeats; ++i) {
    party_.seats.push_back(Seat{static_cast<SeatIndex>(i), SeatOccupant::empty(), {}});
  }
  // Its games need no process of their own to start, so every one of them is up.
  for (const GameMeta& game : library) party_.connected_games.push_back(game.id);
  // Moved only after the loop above has read the ids from it.
  party_.library = std::move(library);
  party_.settings = std::move(settings);
}

// The Rules object lives just for this call and works directly on the party's own snapshot.
Effects Party::apply(const ClientMessage& message) {
  return std::visit(Rules{party_, new_id_}, message);
}

// Counts only while the session is still preparing, so a late report cannot put the progress back
// on a running game.
Effects Party::report_progress(const SessionId& session, std::uint8_t percent) {
  auto& active = party_.active_session;
  if (!active || active->id != session || active->phase != SessionPhase::preparing) {
    return unchanged();
  }
  active->progress = percent;
  active->progress_label = std::string(kLoadingLabel);
  return changed(active->game.text() + " loading, " + std::to_string(percent) + "%");
}

Effects Party::mark_running(const SessionId& session) {
  // A stale id is passed over quietly, while the right id in another phase than preparing comes
  // back from set_phase as a refusal.
  if (!party_.active_session || party_.active_session->id != session) return unchanged();
  Effects effects =
      Rules{party_, new_id_}.set_phase(SessionPhase::preparing, SessionPhase::running);
  // Progress belongs to the preparing phase, so it is removed only when the move to running really
  // took place.
  if (effects.changed) {
    party_.active_session->progress.reset();
    party_.active_session->progress_label.reset();
  }
  return effects;
}

// Works from preparing, running or paused. A second call for the same session does nothing, so the
// game enters the history once and votes already cast are not wiped.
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

// Does nothing until a vote is decided. Each outcome either starts a session with a new id or
// removes the active one, so repeating the call with the same id has no further effect.
Effects Party::apply_outcome(const SessionId& session) {
  auto& active = party_.active_session;
  if (!active || active->id != session || !party_.vote.decided) return unchanged();
  Rules rules{party_, new_id_};
  switch (*party_.vote.decided) {
    case VoteOption::replay:
      return rules.replay();
    case VoteOption::next_game:
      return rules.start_waiting(0);
    case VoteOption::skip:
      // Passes over the head: with A current in A, B, C, this starts C, and B then lies behind the
      // current entry and no longer waits.
      return rules.start_waiting(1);
    case VoteOption::quit:
      break;
  }
  // The played entry stays current, so that the queue still waits after it.
  active.reset();
  party_.vote = VoteSnapshot{};
  return changed("the party went back to the lobby");
}

// The order matters: start_waiting goes through the games in this order when the playlist runs
// out.
std::vector<GameMeta> demo_library() {
  auto game = [](std::string id, std::string title, std::string tagline, std::string emoji,
                 std::string color, std::uint8_t min, std::uint8_t max) {
    GameMeta meta;
    meta.id = GameId(std::move(id));
    meta.title = std::move(title);
    meta.tagline = std::move(tagline);
    meta.emoji = std::move(emoji);
    meta.color = std::move(color);
    // Derived from the same two limits as the numeric fields, so 1 and 4 read "1-4 players".
    meta.players = std::to_string(min) + "-" + std::to_string(max) + " players";
    meta.min_players = min;
    meta.max_players = max;
    return meta;
  };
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

// The game ids must match those in demo_library, since settings are looked up by game id. Defaults
// become the starting values without passing SettingCheck, so each number has to lie within its
// limits and each choice among its options.
std::vector<GameSettings> demo_settings() {
  auto toggle = [](std::string key, std::string label, bool default_value) {
    return SettingSpec{std::move(key), std::move(label), {}, ToggleSetting{default_value}};
  };
  auto number = [](std::string key, std::string label, std::int64_t default_value, std::int64_t min,
                   std::int64_t max) {
    return SettingSpec{
        std::move(key), std::move(label), {}, NumberSetting{default_value, min, max}};
  };
  auto choice = [](std::string key, std::string label, std::string default_value,
                   std::vector<std::string> options) {
    return SettingSpec{std::move(key),
                       std::move(label),
                       {},
                       ChoiceSetting{std::move(default_value), std::move(options)}};
  };
  auto declared = [](std::string game, std::vector<SettingSpec> specs) {
    GameSettings settings{GameId(std::move(game)), std::move(specs), {}};
    for (const SettingSpec& setting : settings.specs) {
      // Every kind has a default_value, so one generic lambda serves all three; "rounds" starts at
      // 3. SetSetting thus finds a stored value for each declared key.
      settings.values[setting.key] = std::visit(
          [](const auto& kind) { return SettingValue(kind.default_value); }, setting.kind);
    }
    return settings;
  };
  return {
      declared(
          "jumpy",
          {toggle("friendly_fire", "Friendly fire", false), number("rounds", "Rounds", 3, 1, 10),
           choice("arena", "Arena", "Rooftops", {"Rooftops", "Power plant", "Sky docks"})}),
      declared("crumb-kart",
               {toggle("items", "Items on the track", true), number("laps", "Laps", 3, 1, 9),
                choice("track", "Track", "Breadbox Bend",
                       {"Breadbox Bend", "Sink Circuit", "Fridge Flats"})}),
      declared("orbit-bakery",
               {toggle("drifting_ovens", "Drifting ovens", false),
                number("orders", "Orders per round", 6, 3, 12),
                choice("difficulty", "Difficulty", "Normal", {"Easy", "Normal", "Hard"})}),
      declared(
          "tidepool-tennis",
          {toggle("rising_tide", "Rising tide", true), number("points", "Points to win", 7, 3, 21),
           choice("court", "Court", "Rock pool", {"Rock pool", "Sandbar", "Old pier"})}),
  };
}

}  // namespace tovaro::dev_daemon
