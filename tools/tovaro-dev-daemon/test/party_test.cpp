/*
 * Exercises the party's rules in memory, without a daemon or a socket. Client messages go in
 * through `apply`, the steps of a session go in through calls that carry its id, and the result is
 * read from the returned effects and from `snapshot()`. A session goes from preparing over running
 * to finished; finishing opens the vote, the seated players' votes decide it, and `apply_outcome`
 * then carries the decision out. A refused message has to set an error and leave the snapshot as
 * it was. The last test sends a filled snapshot through the JSON writer and the protocol's
 * decoder.
 */
#include <gtest/gtest.h>

#include <tovaro/dev_daemon/party.hpp>
#include <tovaro/protocol/messages.hpp>

namespace {

using namespace tovaro::dev_daemon;
using namespace tovaro::protocol;

// Ids 00000000-0000-0000-0000-000000000001, ...02, ... in order of creation.
Party::IdSource counting_ids() {
  // The counter sits behind a shared pointer, so copies of the function go on counting together
  // instead of handing out the same ids again. It also lets the lambda count without being
  // mutable.
  return [n = std::make_shared<int>(0)] {
    Uuid uuid{};
    // Only the last byte is filled and the count starts at 1, so an all-zero id is never handed
    // out until the 256th call wraps around.
    uuid.data[15] = static_cast<std::uint8_t>(++*n);
    return uuid;
  };
}

// Each party gets a counter of its own: ids are distinct within one party but repeat from one
// party to the next.
Party demo_party() {
  return Party(demo_library(), demo_settings(), counting_ids());
}

// Names are compared exactly and the first match wins, so a test has to give its players different
// names and look a renamed player up by the new one.
PlayerId id_of(const Party& party, std::string_view name) {
  for (const Player& p : party.snapshot().players) {
    if (p.name == name) return p.id;
  }
  // The ASSERT macros need a function returning void. This one records the failure and lets the
  // test go on with a default id.
  ADD_FAILURE() << "no player " << name;
  return {};
}

// Nullopt for an empty seat; a seat number that does not exist throws from `at`.
std::optional<PlayerId> seated(const Party& party, std::size_t seat) {
  return party.snapshot().seats.at(seat).occupant.player();
}

TEST(Party, EveryGameOfTheLibraryIsReportedConnected) {
  Party party = demo_party();
  std::vector<GameId> ids;
  for (const auto& game : party.snapshot().library) ids.push_back(game.id);
  // Without this an empty library would pass the comparison below, which also checks the order.
  EXPECT_FALSE(ids.empty());
  EXPECT_EQ(party.snapshot().connected_games, ids);
}

TEST(Party, JoinSeatsOnTheRequestedOrFirstEmptySeat) {
  Party party = demo_party();
  party.apply(client::JoinParty{.name = "A"});
  party.apply(client::JoinParty{.name = "B", .seat = 2});
  party.apply(client::JoinParty{.name = "C", .seat = 2});  // taken: first empty instead
  party.apply(client::JoinParty{.name = "D"});
  auto effects = party.apply(client::JoinParty{.name = "E"});
  // Joining succeeds even with all four seats taken: E becomes a player without a seat.
  EXPECT_TRUE(effects.changed);
  EXPECT_EQ(seated(party, 0), id_of(party, "A"));
  EXPECT_EQ(seated(party, 1), id_of(party, "C"));
  EXPECT_EQ(seated(party, 2), id_of(party, "B"));
  EXPECT_EQ(seated(party, 3), id_of(party, "D"));
  EXPECT_EQ(party.snapshot().players.size(), 5u);  // E has no seat

  party.apply(client::LeaveParty{id_of(party, "C")});
  // The freed seat stays empty. E, who is still waiting without one, does not move up, and the
  // next to join takes it.
  EXPECT_EQ(seated(party, 1), std::nullopt);
  party.apply(client::JoinParty{.name = "F"});
  EXPECT_EQ(seated(party, 1), id_of(party, "F"));
}

TEST(Party, ChangesOnePlayerFieldOrRefusesAnUnknownPlayer) {
  Party party = demo_party();
  party.apply(client::JoinParty{.name = "A"});
  PlayerId a = id_of(party, "A");
  party.apply(client::RenamePlayer{a, "Ann"});
  party.apply(client::SetPlayerColor{a, "#00ff00"});
  party.apply(client::SetPlayerAvatar{a, "{}"});
  const Player& player = party.snapshot().players.at(0);
  EXPECT_EQ(player.name, "Ann");
  EXPECT_EQ(player.color, "#00ff00");
  EXPECT_EQ(player.avatar, "{}");

  // `auto` makes a copy here. A reference would follow the party and compare equal to itself
  // below.
  auto before = party.snapshot();
  auto effects = party.apply(client::RenamePlayer{PlayerId{}, "X"});
  EXPECT_FALSE(effects.changed);
  EXPECT_TRUE(effects.error);
  EXPECT_EQ(party.snapshot(), before);
  EXPECT_TRUE(party.apply(client::PlayNext{GameId("no-such-game")}).error);
  // The player is known, so the refusal can only come from the vote.
  EXPECT_TRUE(party.apply(client::Vote{a, VoteOption::skip}).error);  // no vote open
}

TEST(Party, GameRunsFinishesAndTheVoteDecidesWhenEverySeatedPlayerVoted) {
  Party party = demo_party();
  party.apply(client::JoinParty{.name = "A"});
  party.apply(client::JoinParty{.name = "B"});
  auto started = party.apply(client::PlayNext{GameId("crumb-kart")});
  // Fatal, because the next line dereferences it.
  ASSERT_TRUE(started.started);
  SessionId session = *started.started;
  EXPECT_EQ(party.snapshot().active_session->phase, SessionPhase::preparing);
  // The playlist was empty: play_next has put the game in as entry 0 and made it current.
  EXPECT_EQ(party.snapshot().playlist.current, 0u);

  EXPECT_TRUE(party.mark_running(session).changed);
  EXPECT_EQ(party.snapshot().active_session->phase, SessionPhase::running);
  EXPECT_TRUE(party.mark_finished(session).changed);
  EXPECT_EQ(party.snapshot().active_session->phase, SessionPhase::finished);
  EXPECT_EQ(party.snapshot().history, std::vector<GameId>{GameId("crumb-kart")});
  EXPECT_TRUE(party.snapshot().vote.open);

  // One of two seated players has voted, which does not decide yet.
  EXPECT_FALSE(party.apply(client::Vote{id_of(party, "A"), VoteOption::quit}).decided);
  // One vote each for quit and replay. Replay wins although it was cast last, so the order of the
  // options counts and not the order of voting.
  auto decided = party.apply(client::Vote{id_of(party, "B"), VoteOption::replay});
  EXPECT_TRUE(decided.decided);
  EXPECT_FALSE(party.snapshot().vote.open);
  EXPECT_EQ(party.snapshot().vote.decided, VoteOption::replay);  // tie: the earlier option

  // Deciding only records the option; this separate step starts the new session. Replay keeps the
  // game but gets a new session id, which is how late calls for the old session are told apart.
  auto replay = party.apply_outcome(session);
  ASSERT_TRUE(replay.started);
  EXPECT_NE(*replay.started, session);
  EXPECT_EQ(party.snapshot().active_session->game, GameId("crumb-kart"));
  EXPECT_FALSE(party.mark_running(session).changed);  // a stale step does nothing
}

TEST(Party, QuitReturnsToTheLobbyAndNextWrapsAround) {
  Party party = demo_party();
  party.apply(client::JoinParty{.name = "A"});
  auto started = party.apply(client::PlayNext{GameId("tidepool-tennis")});
  SessionId session = *started.started;
  // Finished straight from preparing: `mark_running` is not needed before the vote can open.
  party.mark_finished(session);
  party.apply(client::Vote{id_of(party, "A"), VoteOption::quit});
  party.apply_outcome(session);
  EXPECT_EQ(party.snapshot().active_session, std::nullopt);

  party.apply(client::PlayNext{GameId("tidepool-tennis")});
  party.apply(client::Next{});
  // Nothing waits behind the current entry, so next turns to the library. Tidepool Tennis is the
  // last game there, and it goes on with the first.
  EXPECT_EQ(party.snapshot().active_session->game, GameId("jumpy"));
}

// The demo library by initial, in order: Jumpy, Crumb Kart, Orbit Bakery, Tidepool Tennis.
GameId game_of(char initial) {
  switch (initial) {
    case 'J':
      return GameId("jumpy");
    case 'C':
      return GameId("crumb-kart");
    case 'O':
      return GameId("orbit-bakery");
    case 'T':
      return GameId("tidepool-tennis");
  }
  // Any other letter gives an id the library does not have; the tests use 'X' to provoke a
  // refusal.
  return GameId("no-such-game");
}

std::vector<PlaylistEntry> entries_of(std::string_view initials) {
  std::vector<PlaylistEntry> entries;
  // The title matches no game, so a party that kept the sender's titles would be noticed.
  for (char initial : initials) entries.push_back({game_of(initial), "whatever the phone sent"});
  return entries;
}

std::string initials_of(const PlaylistSnapshot& playlist) {
  std::string initials;
  for (const auto& entry : playlist.entries) {
    // The reverse of `entries_of`. An entry of an unknown game adds no letter, so the result comes
    // out shorter and the comparison fails.
    for (char initial : std::string_view("JCOT")) {
      if (game_of(initial) == entry.game) initials += initial;
    }
  }
  return initials;
}

TEST(Party, ThePlaylistStartsEmptyAndSetPlaylistKeepsTheCurrentEntryWhileItFits) {
  Party party = demo_party();
  EXPECT_TRUE(party.snapshot().playlist.entries.empty());
  EXPECT_EQ(party.snapshot().playlist.current, std::nullopt);

  EXPECT_TRUE(party.apply(client::SetPlaylist{entries_of("JCO")}).changed);
  EXPECT_EQ(party.snapshot().playlist.entries.at(0).title, "Jumpy");  // titles are the library's
  party.apply(client::Next{});
  party.apply(client::Next{});
  // The first next plays entry 0, the second entry 1.
  EXPECT_EQ(party.snapshot().playlist.current, 1u);

  party.apply(client::SetPlaylist{entries_of("TJO")});
  EXPECT_EQ(initials_of(party.snapshot().playlist), "TJO");
  // The position is kept, not the game: entry 1 was Crumb Kart and is now Jumpy. A list of one
  // entry has no position 1, so below nothing is current.
  EXPECT_EQ(party.snapshot().playlist.current, 1u);
  party.apply(client::SetPlaylist{entries_of("T")});
  EXPECT_EQ(party.snapshot().playlist.current, std::nullopt);

  auto before = party.snapshot();
  // One unknown game refuses the whole list; the valid 'J' before it is not stored either.
  auto unknown = party.apply(client::SetPlaylist{entries_of("JX")});
  ASSERT_TRUE(unknown.error);
  EXPECT_EQ(*unknown.error, "no game `no-such-game` in the library");
  // Refused for its length alone: all 101 entries name a known game.
  EXPECT_TRUE(party.apply(client::SetPlaylist{entries_of(std::string(101, 'J'))}).error);
  EXPECT_EQ(party.snapshot(), before);
}

// One move on the queue: `played` times "next" first, then the move.
struct QueueMove {
  std::string_view name;
  // One initial for each entry, as `game_of` reads them.
  std::string_view playlist;
  int played;
  std::variant<ClientMessage, VoteOption> move;  // a message, or the outcome of a vote
  std::string_view entries_after;
  // An index into `entries_after`: "JTCO" with 1 means that T is current.
  std::optional<std::uint64_t> current_after;
  char playing_after;  // 0: no session
};

TEST(Party, QueueMoves) {
  // The head is the first entry after the current one. In "JCOT" with J current, play_next of T
  // takes it from the end and puts it behind J: "JTCO", current 1. Skip on "JC" passes over C,
  // finds nothing more and appends the library's game after C: "JCO", current 2. Skip on "J"
  // passes over the library's C without adding it and appends O: "JO", current 1.
  const QueueMove moves[] = {
      {"next on an empty playlist plays the library's first", "", 0, client::Next{}, "J", 0, 'J'},
      {"next plays the head when nothing is current", "CO", 0, client::Next{}, "CO", 0, 'C'},
      {"next plays the entry after the current one", "CO", 1, client::Next{}, "CO", 1, 'O'},
      {"next with nothing waiting appends the library's following game", "CO", 2, client::Next{},
       "COT", 2, 'T'},
      {"the library fallback wraps around", "T", 1, client::Next{}, "TJ", 1, 'J'},
      {"play_next moves a waiting game to the head", "JCOT", 1, client::PlayNext{game_of('T')},
       "JTCO", 1, 'T'},
      {"play_next puts a game that is not waiting at the head", "JC", 1,
       client::PlayNext{game_of('O')}, "JOC", 1, 'O'},
      {"play_next of the current game queues it again", "JC", 1, client::PlayNext{game_of('J')},
       "JJC", 1, 'J'},
      {"play_next with nothing current", "CO", 0, client::PlayNext{game_of('O')}, "OC", 0, 'O'},
      {"replay plays the current entry again", "JC", 1, VoteOption::replay, "JC", 0, 'J'},
      {"next_game plays the head", "JC", 1, VoteOption::next_game, "JC", 1, 'C'},
      {"skip passes over the head", "JCO", 1, VoteOption::skip, "JCO", 2, 'O'},
      {"skip with only the head waiting goes on in the library", "JC", 1, VoteOption::skip, "JCO",
       2, 'O'},
      {"skip with nothing waiting passes over the library's next", "J", 1, VoteOption::skip, "JO",
       1, 'O'},
      {"quit ends the session and keeps the queue", "JC", 1, VoteOption::quit, "JC", 0, 0},
  };
  for (const QueueMove& m : moves) {
    SCOPED_TRACE(m.name);
    Party party = demo_party();
    // A single seated player, so that one vote decides the outcome.
    party.apply(client::JoinParty{.name = "A"});
    party.apply(client::SetPlaylist{entries_of(m.playlist)});
    for (int i = 0; i < m.played; ++i) party.apply(client::Next{});

    Effects effects;
    if (const auto* option = std::get_if<VoteOption>(&m.move)) {
      // A row with a vote outcome needs `played` of at least 1, or there is no session to take the
      // id from.
      SessionId session = party.snapshot().active_session->id;
      // The order matters: finishing opens the vote, the vote decides it, and only then is there
      // an outcome to apply.
      party.mark_finished(session);
      party.apply(client::Vote{id_of(party, "A"), *option});
      effects = party.apply_outcome(session);
    } else {
      effects = party.apply(std::get<ClientMessage>(m.move));
    }
    EXPECT_TRUE(effects.changed);
    // Quit is the one row that starts no session; it still counts as a change.
    EXPECT_EQ(effects.started.has_value(), m.playing_after != 0);
    EXPECT_EQ(initials_of(party.snapshot().playlist), m.entries_after);
    EXPECT_EQ(party.snapshot().playlist.current, m.current_after);
    const auto& active = party.snapshot().active_session;
    if (m.playing_after) {
      ASSERT_TRUE(active);
      EXPECT_EQ(active->game, game_of(m.playing_after));
      EXPECT_EQ(active->phase, SessionPhase::preparing);
    } else {
      EXPECT_EQ(active, std::nullopt);
    }
  }
}

TEST(Party, EveryGameDeclaresAToggleANumberAndAChoiceWithTheDefaultsAsValues) {
  Party party = demo_party();
  const auto& settings = party.snapshot().settings;
  // Fatal, because the loop indexes the library with the same `i`. Settings stand in library
  // order, which later tests rely on when they use `at(0)` for Jumpy and `at(1)` for Crumb Kart.
  ASSERT_EQ(settings.size(), party.snapshot().library.size());
  for (std::size_t i = 0; i < settings.size(); ++i) {
    SCOPED_TRACE(settings[i].game.text());
    EXPECT_EQ(settings[i].game, party.snapshot().library[i].id);
    ASSERT_EQ(settings[i].specs.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<ToggleSetting>(settings[i].specs[0].kind));
    // `std::get` throws when the setting is of another kind, which fails the test as well.
    const auto& number = std::get<NumberSetting>(settings[i].specs[1].kind);
    EXPECT_LE(number.min, number.default_value);
    EXPECT_LE(number.default_value, number.max);
    const auto& choice = std::get<ChoiceSetting>(settings[i].specs[2].kind);
    EXPECT_NE(std::ranges::find(choice.options, choice.default_value), choice.options.end());
    ASSERT_EQ(settings[i].values.size(), 3u);
    for (const SettingSpec& spec : settings[i].specs) {
      EXPECT_FALSE(spec.label.empty());
      EXPECT_TRUE(settings[i].values.contains(spec.key)) << spec.key;
    }
  }
  const auto& jumpy = settings.at(0);
  EXPECT_EQ(jumpy.specs[0].label, "Friendly fire");
  EXPECT_EQ(jumpy.values.at("rounds"), SettingValue(std::int64_t{3}));
}

TEST(Party, SetSettingStoresOnlyWhatTheGameDeclared) {
  struct Case {
    std::optional<std::string> game;
    std::string key;
    SettingValue value;
    // Otherwise a part of the expected message, looked up with `find`.
    std::string_view error;  // empty: stored
  };
  const std::string jumpy = "jumpy";
  const std::string arena_options = R"(takes one of "Rooftops", "Power plant", "Sky docks")";
  // Both ends of the range are covered: 1 and 10 are stored, 0 and 11 refused. The type counts
  // too: the string "5" is refused although it reads as a number in range.
  const Case cases[] = {
      {jumpy, "friendly_fire", true, ""},
      {jumpy, "rounds", std::int64_t{1}, ""},
      {jumpy, "rounds", std::int64_t{10}, ""},
      {jumpy, "arena", std::string("Sky docks"), ""},
      {jumpy, "friendly_fire", std::int64_t{1}, "jumpy: `friendly_fire` is a toggle"},
      {jumpy, "rounds", std::int64_t{0}, "jumpy: `rounds` is at least 1, not 0"},
      {jumpy, "rounds", std::int64_t{11}, "jumpy: `rounds` is at most 10, not 11"},
      {jumpy, "rounds", std::string("5"), "`rounds` takes a whole number from 1 to 10"},
      {jumpy, "arena", std::string("Moon"), arena_options},
      {jumpy, "arena", false, arena_options},
      {jumpy, "lives", true, "jumpy has no setting `lives`"},
      {"no-such-game", "rounds", std::int64_t{3}, "no game `no-such-game` in the library"},
      {std::nullopt, "rounds", std::int64_t{3}, "names no game and no session is active"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    Party party = demo_party();
    auto before = party.snapshot();
    std::optional<GameId> game;
    if (c.game) game = GameId(*c.game);
    auto effects = party.apply(client::SetSetting{game, c.key, c.value});
    if (c.error.empty()) {
      // The message is streamed only when the expectation fails, so the error is dereferenced only
      // when there is one.
      EXPECT_FALSE(effects.error) << *effects.error;
      // The rows that are stored all name Jumpy, the first game.
      EXPECT_EQ(party.snapshot().settings.at(0).values.at(c.key), c.value);
    } else {
      ASSERT_TRUE(effects.error);
      EXPECT_NE(effects.error->find(c.error), std::string::npos) << *effects.error;
      EXPECT_EQ(party.snapshot(), before);
    }
  }
}

TEST(Party, SetSettingWithoutAGameTunesTheActiveSessionsGame) {
  Party party = demo_party();
  party.apply(client::PlayNext{GameId("crumb-kart")});
  EXPECT_TRUE(party.apply(client::SetSetting{std::nullopt, "laps", std::int64_t{5}}).changed);
  EXPECT_EQ(party.snapshot().settings.at(1).values.at("laps"), SettingValue(std::int64_t{5}));
  // Jumpy has `rounds` but Crumb Kart does not. The error shows that only the active session's
  // game is searched.
  EXPECT_TRUE(party.apply(client::SetSetting{std::nullopt, "rounds", std::int64_t{5}}).error);
}

TEST(Party, APreparingSessionReportsProgressUntilItRuns) {
  Party party = demo_party();
  SessionId first = *party.apply(client::PlayNext{GameId("jumpy")}).started;
  // A reference kept on purpose: the expectations below see each change through it, including the
  // session that replaces this one. A copy would stay at progress 0.
  const auto& active = party.snapshot().active_session;
  EXPECT_EQ(active->progress, 0);
  EXPECT_EQ(active->progress_label, "Loading level…");
  EXPECT_TRUE(party.report_progress(first, 40).changed);
  EXPECT_EQ(active->progress, 40);

  SessionId second = *party.apply(client::Next{}).started;
  EXPECT_FALSE(party.report_progress(first, 60).changed);  // replaced: does nothing
  // The new session starts from 0; the 40 of the first is not carried over.
  EXPECT_EQ(active->progress, 0);
  EXPECT_TRUE(party.mark_running(second).changed);
  // Progress and label are cleared when the session runs, not left at their last values.
  EXPECT_EQ(active->progress, std::nullopt);
  EXPECT_EQ(active->progress_label, std::nullopt);
  EXPECT_FALSE(party.report_progress(second, 100).changed);  // running: no more loading
}

// The party is filled with values that are easy to lose on the way: quotes and a non-ASCII letter
// in a name, JSON text inside a string, a changed setting, and a vote still open with one of two
// votes cast.
TEST(ServerWriter, WritesWhatTheProtocolDecoderReadsBack) {
  Party party = demo_party();
  party.apply(client::JoinParty{.name = "Zoë \"Z\"",
                                .color = "#123456",
                                .avatar = "{\"v\":1}",
                                .library = {GameId("jumpy")}});
  party.apply(client::JoinParty{.name = "B"});
  party.apply(client::OpenOverlay{});
  party.apply(client::SetSetting{GameId("jumpy"), "arena", std::string("Sky docks")});
  auto started = party.apply(client::PlayNext{GameId("jumpy")});
  party.mark_finished(*started.started);
  party.apply(client::Vote{party.snapshot().players[0].id, VoteOption::skip});

  // The number only has to come back unchanged.
  auto welcome = decode_server_message(to_json(server::Welcome{7, party.snapshot()}));
  ASSERT_TRUE(welcome) << welcome.error().message();
  EXPECT_EQ(std::get<server::Welcome>(*welcome).protocol_version, 7u);
  EXPECT_EQ(std::get<server::Welcome>(*welcome).party, party.snapshot());

  auto state = decode_server_message(to_json(server::PartyState{party.snapshot()}));
  ASSERT_TRUE(state) << state.error().message();
  EXPECT_EQ(std::get<server::PartyState>(*state).party, party.snapshot());

  auto error = decode_server_message(to_json(server::Error{"bad \"thing\""}));
  ASSERT_TRUE(error);
  EXPECT_EQ(std::get<server::Error>(*error).message, "bad \"thing\"");
}

}  // namespace
