/*
 * Drives a running daemon through WebSocket clients and checks the JSON frames that come back,
 * then tests the option parsing against a made-up environment. Each daemon gets its own timing:
 * short delays where a test waits for a step, and ten seconds where the step should not come up
 * during the test.
 */
#include <gtest/gtest.h>

#include <tovaro/dev_daemon/options.hpp>
#include <tovaro/protocol/messages.hpp>
#include <tovaro/testing/ws_client.hpp>

#include "running_daemon.hpp"

namespace {

using namespace tovaro::dev_daemon;
using namespace tovaro::protocol;
using tovaro::testing::WsClient;
using namespace std::chrono_literals;
using tovaro::dev_daemon::test::RunningDaemon;

// Takes the party out of either frame that carries one. A bad frame is recorded as a test failure
// and gives an empty snapshot, so the caller goes on running.
PartySnapshot party_of(const WsClient::Frame& frame) {
  EXPECT_FALSE(frame.ec) << frame.ec.message();
  auto message = decode_server_message(frame.data);
  EXPECT_TRUE(message) << frame.data;
  if (!message) return {};
  if (auto* welcome = std::get_if<server::Welcome>(&*message)) return welcome->party;
  if (auto* state = std::get_if<server::PartyState>(&*message)) return state->party;
  ADD_FAILURE() << "not a party message: " << frame.data;
  return {};
}

// Follows one party through a whole round with two connections: join, play, finish, vote and the
// next game. The phone sends no hello, yet its join is accepted and it receives the new state.
TEST(DevDaemon, WelcomesAndSendsEveryChangeToEveryConnection) {
  RunningDaemon daemon(Timing{.start_delay = 50ms, .game_length = 100ms, .outcome_delay = 50ms});
  WsClient overlay(daemon.port());
  WsClient phone(daemon.port());
  overlay.send(R"({"type":"hello","role":"overlay"})");
  PartySnapshot first = party_of(overlay.read_until("\"welcome\""));
  EXPECT_TRUE(first.players.empty());
  EXPECT_EQ(first.seats.size(), 4u);
  EXPECT_EQ(first.library.size(), 4u);

  phone.send(R"({"type":"join_party","name":"Ada","color":"#ff5555"})");
  PartySnapshot seen_by_overlay = party_of(overlay.read_until("\"party_state\""));
  PartySnapshot seen_by_phone = party_of(phone.read_until("\"party_state\""));
  EXPECT_EQ(seen_by_overlay, seen_by_phone);
  ASSERT_EQ(seen_by_overlay.players.size(), 1u);
  EXPECT_EQ(seen_by_overlay.players[0].name, "Ada");
  // Ada asked for no seat and got the first free one.
  EXPECT_EQ(seen_by_overlay.seats[0].occupant.player(), seen_by_overlay.players[0].id);

  // A frame it cannot read gets an error back; the connection stays usable.
  phone.send("{nope");
  EXPECT_FALSE(phone.read_until("\"error\"").ec);
  phone.send(R"({"type":"swap_seats","a":0,"b":1})");
  EXPECT_FALSE(phone.read_until("the dev daemon does not handle messages of type `swap_seats`").ec);

  overlay.send(R"({"type":"play_next","game":"jumpy"})");
  EXPECT_EQ(party_of(overlay.read_until("preparing")).active_session->game, GameId("jumpy"));
  EXPECT_EQ(party_of(overlay.read_until("running")).active_session->phase, SessionPhase::running);
  PartySnapshot finished = party_of(overlay.read_until("finished"));
  EXPECT_TRUE(finished.vote.open);

  // She is the only seated player, so this single vote decides the outcome.
  overlay.send(R"({"type":"vote","player_id":")" + finished.players[0].id.to_string() +
               R"(","option":"next_game"})");
  EXPECT_EQ(party_of(overlay.read_until("decided")).vote.decided, VoteOption::next_game);
  // The decided outcome starts the playlist's next game.
  EXPECT_EQ(party_of(overlay.read_until("crumb-kart\",\"phase\"")).active_session->game,
            GameId("crumb-kart"));
}

// Reads every frame in turn instead of skipping to a match, so that no progress step is missed.
// The long game length keeps the session from finishing meanwhile.
TEST(DevDaemon, AStartedSessionReportsRisingProgressThenRuns) {
  RunningDaemon daemon(Timing{.start_delay = 200ms, .game_length = 10s, .outcome_delay = 10s});
  WsClient overlay(daemon.port());
  overlay.send(R"({"type":"hello","role":"overlay"})");
  EXPECT_FALSE(overlay.read_until("\"welcome\"").ec);
  overlay.send(R"({"type":"play_next","game":"orbit-bakery"})");

  std::vector<int> progress;
  bool running = false;
  // The limit ends the test with a failure if the session does not get to running within 20
  // frames.
  for (int frame = 0; frame < 20 && !running; ++frame) {
    auto session = party_of(overlay.read()).active_session;
    ASSERT_TRUE(session);
    running = session->phase == SessionPhase::running;
    if (running) continue;
    EXPECT_EQ(session->phase, SessionPhase::preparing);
    EXPECT_EQ(session->progress_label, "Loading level…");
    ASSERT_TRUE(session->progress);
    progress.push_back(*session->progress);
  }
  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(progress.front(), 0);
  EXPECT_EQ(progress.back(), 100);
  EXPECT_TRUE(running);
  // Looks for a neighbouring pair where the left value is not smaller. Finding none means strictly
  // rising progress; 0, 50, 50, 100 would fail.
  EXPECT_EQ(std::ranges::adjacent_find(progress, std::greater_equal<>{}), progress.end());
}

TEST(DevDaemon, TakesThePlaylistAndSettingsOverTheWire) {
  RunningDaemon daemon(Timing{.start_delay = 10s, .game_length = 10s, .outcome_delay = 10s});
  WsClient phone(daemon.port());
  phone.send(R"({"type":"hello","role":"overlay"})");
  EXPECT_FALSE(phone.read_until("\"welcome\"").ec);
  phone.send(
      R"({"type":"set_playlist","entries":[{"game":"crumb-kart","title":"x"},{"game":"jumpy","title":"y"}]})");
  PartySnapshot queued = party_of(phone.read_until("\"party_state\""));
  // The titles "x" and "y" that were sent have been replaced by the library's own.
  EXPECT_EQ(queued.playlist.entries,
            (std::vector<PlaylistEntry>{{GameId("crumb-kart"), "Crumb Kart"},
                                        {GameId("jumpy"), "Jumpy"}}));
  phone.send(R"({"type":"set_setting","game":"jumpy","key":"rounds","value":7})");
  PartySnapshot set = party_of(phone.read_until("\"party_state\""));
  auto jumpy = std::ranges::find(set.settings, GameId("jumpy"), &GameSettings::game);
  ASSERT_NE(jumpy, set.settings.end());
  // Spelled as int64_t because that is the type the number check reads from a value.
  EXPECT_EQ(jumpy->values.at("rounds"), SettingValue(std::int64_t{7}));
  // The setting allows 1 to 10, so this comes back as an error and not as a new state.
  phone.send(R"({"type":"set_setting","game":"jumpy","key":"rounds","value":70})");
  EXPECT_FALSE(phone.read_until("is at most 10, not 70").ec);
}

TEST(DevDaemonOptions, ReadsTheEnvironment) {
  // Builds a lookup that owns a copy of the map, so it stays usable after the argument is gone.
  auto env = [](std::map<std::string, std::string> vars) {
    return [vars](std::string_view name) -> std::optional<std::string> {
      auto it = vars.find(std::string(name));
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
  };
  auto defaults = read_options(env({}));
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->listen.address().to_string(), "127.0.0.1");
  EXPECT_EQ(defaults->listen.port(), 7912);
  EXPECT_EQ(defaults->timing.game_length, 60s);

  auto custom =
      read_options(env({{"TOVARO_ADDR", "localhost:9000"}, {"TOVARO_DEV_GAME_SECONDS", "5"}}));
  ASSERT_TRUE(custom);
  // The address was given as "localhost", which the parser accepts beside IP literals.
  EXPECT_EQ(custom->listen.port(), 9000);
  EXPECT_EQ(custom->timing.game_length, 5s);

  // In turn: no colon, a port above 65535, a host name that is no IP literal, a length below 1,
  // and text that is no number.
  EXPECT_FALSE(read_options(env({{"TOVARO_ADDR", "127.0.0.1"}})));
  EXPECT_FALSE(read_options(env({{"TOVARO_ADDR", "127.0.0.1:99999"}})));
  EXPECT_FALSE(read_options(env({{"TOVARO_ADDR", "example.org:7912"}})));
  EXPECT_FALSE(read_options(env({{"TOVARO_DEV_GAME_SECONDS", "0"}})));
  EXPECT_FALSE(read_options(env({{"TOVARO_DEV_GAME_SECONDS", "ten"}})));
}

}  // namespace
