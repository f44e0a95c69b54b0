/*
 * Exercises the party's rules in memory, without sockets or threads: client messages go in through
 * `apply`, and the returned effects and the next snapshot are compared with what the rule demands.
 * Games are moved along by hand with `mark_running`, `mark_finished` and `apply_outcome`, each
 * given the session id that `apply` reported when the game started. Ids come from a counter, so
 * runs are repeatable. The last test sends a well-filled snapshot through `to_json` and the
 * protocol decoder and expects an equal one back.
 */
#include <gtest/gtest.h>

#include <tovaro/dev_daemon/party.hpp>
#include <tovaro/protocol/messages.hpp>

namespace {

using namespace tovaro::dev_daemon;
using namespace tovaro::protocol;

// Ids 00000000-0000-0000-0000-000000000001, ...02, ... in order of creation.
Party::IdSource counting_ids() {
  // The counter sits behind a shared_ptr so that copies of the lambda go on counting together; a
  // counter held by value would let two copies hand out the same id.
  return [n = std::make_shared<int>(0)] {
    Uuid uuid{};
    // Incremented before use, so the first id ends in 01 and the all-zero id stays free to stand
    // for an unknown player. One byte is filled, which is unique for 255 ids.
    uuid.data[15] = static_cast<std::uint8_t>(++*n);
    return uuid;
  };
}

// Finds the id by name because the tests do not get it from `apply`. With equal names the first
// player wins; a missing name fails the test but lets it run on with a default id.
PlayerId id_of(const Party& party, std::string_view name) {
  for (const Player& p : party.snapshot().players) {
    if (p.name == name) return p.id;
  }
  ADD_FAILURE() << "no player " << name;
  return {};
}

// An empty seat gives nullopt, while a seat number out of range throws from `at`.
std::optional<PlayerId> seated(const Party& party, std::size_t seat) {
  return party.snapshot().seats.at(seat).occupant.player();
}

TEST(Party, EveryGameOfTheLibraryIsReportedConnected) {
  Party party(demo_library(), counting_ids());
  std::vector<GameId> ids;
  for (const auto& game : party.snapshot().library) ids.push_back(game.id);
  // Without this, an empty library would match an empty list of connected games and prove nothing.
  EXPECT_FALSE(ids.empty());
  EXPECT_EQ(party.snapshot().connected_games, ids);
}

TEST(Party, JoinSeatsOnTheRequestedOrFirstEmptySeat) {
  Party party(demo_library(), counting_ids());
  party.apply(client::JoinParty{.name = "A"});
  party.apply(client::JoinParty{.name = "B", .seat = 2});
  // A holds seat 0 and B seat 2, so C falls back to seat 1 and D then gets seat 3. That fills the
  // seats, and E joins as a player without one.
  party.apply(client::JoinParty{.name = "C", .seat = 2});  // taken: first empty instead
  party.apply(client::JoinParty{.name = "D"});
  auto effects = party.apply(client::JoinParty{.name = "E"});
  EXPECT_TRUE(effects.changed);
  EXPECT_EQ(seated(party, 0), id_of(party, "A"));
  EXPECT_EQ(seated(party, 1), id_of(party, "C"));
  EXPECT_EQ(seated(party, 2), id_of(party, "B"));
  EXPECT_EQ(seated(party, 3), id_of(party, "D"));
  EXPECT_EQ(party.snapshot().players.size(), 5u);  // E has no seat

  party.apply(client::LeaveParty{id_of(party, "C")});
  // The freed seat stays empty: E, still waiting without a seat, is not moved up. The next to
  // join, F, takes it.
  EXPECT_EQ(seated(party, 1), std::nullopt);
  party.apply(client::JoinParty{.name = "F"});
  EXPECT_EQ(seated(party, 1), id_of(party, "F"));
}

TEST(Party, ChangesOnePlayerFieldOrRefusesAnUnknownPlayer) {
  Party party(demo_library(), counting_ids());
  party.apply(client::JoinParty{.name = "A"});
  PlayerId a = id_of(party, "A");
  party.apply(client::RenamePlayer{a, "Ann"});
  party.apply(client::SetPlayerColor{a, "#00ff00"});
  party.apply(client::SetPlayerAvatar{a, "{}"});
  const Player& player = party.snapshot().players.at(0);
  EXPECT_EQ(player.name, "Ann");
  EXPECT_EQ(player.color, "#00ff00");
  EXPECT_EQ(player.avatar, "{}");

  // A copy of the whole snapshot, so the comparison below catches a refused message that altered
  // anything at all.
  auto before = party.snapshot();
  // A default PlayerId matches nobody, since the id source starts at 1.
  auto effects = party.apply(client::RenamePlayer{PlayerId{}, "X"});
  EXPECT_FALSE(effects.changed);
  EXPECT_TRUE(effects.error);
  EXPECT_EQ(party.snapshot(), before);
  EXPECT_TRUE(party.apply(client::PlayNext{GameId("no-such-game")}).error);
  EXPECT_TRUE(party.apply(client::Vote{a, VoteOption::skip}).error);  // no vote open
}

TEST(Party, GameRunsFinishesAndTheVoteDecidesWhenEverySeatedPlayerVoted) {
  Party party(demo_library(), counting_ids());
  party.apply(client::JoinParty{.name = "A"});
  party.apply(client::JoinParty{.name = "B"});
  auto started = party.apply(client::PlayNext{GameId("crumb-kart")});
  ASSERT_TRUE(started.started);
  // The session id names this one run of the game; the steps below must pass it back to have an
  // effect.
  SessionId session = *started.started;
  EXPECT_EQ(party.snapshot().active_session->phase, SessionPhase::preparing);
  EXPECT_EQ(party.snapshot().playlist.current, 1u);

  EXPECT_TRUE(party.mark_running(session).changed);
  EXPECT_EQ(party.snapshot().active_session->phase, SessionPhase::running);
  EXPECT_TRUE(party.mark_finished(session).changed);
  EXPECT_EQ(party.snapshot().active_session->phase, SessionPhase::finished);
  EXPECT_EQ(party.snapshot().history, std::vector<GameId>{GameId("crumb-kart")});
  EXPECT_TRUE(party.snapshot().vote.open);

  // One of two seated players has voted, so the vote stays open.
  EXPECT_FALSE(party.apply(client::Vote{id_of(party, "A"), VoteOption::quit}).decided);
  // B's vote is the second of two and closes the vote, with quit and replay at one each.
  auto decided = party.apply(client::Vote{id_of(party, "B"), VoteOption::replay});
  EXPECT_TRUE(decided.decided);
  EXPECT_FALSE(party.snapshot().vote.open);
  EXPECT_EQ(party.snapshot().vote.decided, VoteOption::replay);  // tie: the earlier option

  // The vote merely records its decision; this call carries it out. A replay is a new session of
  // the same game, hence the same game id but a different session id.
  auto replay = party.apply_outcome(session);
  ASSERT_TRUE(replay.started);
  EXPECT_NE(*replay.started, session);
  EXPECT_EQ(party.snapshot().active_session->game, GameId("crumb-kart"));
  EXPECT_FALSE(party.mark_running(session).changed);  // a stale step does nothing
}

TEST(Party, QuitReturnsToTheLobbyAndNextWrapsAround) {
  Party party(demo_library(), counting_ids());
  party.apply(client::JoinParty{.name = "A"});
  auto started = party.apply(client::PlayNext{GameId("tidepool-tennis")});
  SessionId session = *started.started;
  // Finished straight from preparing; the vote opens without `mark_running` having been called.
  party.mark_finished(session);
  // A is the sole seated player, so a single vote decides.
  party.apply(client::Vote{id_of(party, "A"), VoteOption::quit});
  party.apply_outcome(session);
  EXPECT_EQ(party.snapshot().active_session, std::nullopt);

  party.apply(client::PlayNext{GameId("tidepool-tennis")});
  // Next starts the following game at once, and after tidepool-tennis that is jumpy again.
  party.apply(client::Next{});
  EXPECT_EQ(party.snapshot().active_session->game, GameId("jumpy"));
}

TEST(ServerWriter, WritesWhatTheProtocolDecoderReadsBack) {
  Party party(demo_library(), counting_ids());
  // The quotes, the non-ASCII letter and the JSON text inside the avatar all have to survive
  // escaping by the writer and unescaping by the decoder.
  party.apply(client::JoinParty{.name = "Zoë \"Z\"",
                                .color = "#123456",
                                .avatar = "{\"v\":1}",
                                .library = {GameId("jumpy")}});
  party.apply(client::JoinParty{.name = "B"});
  party.apply(client::OpenOverlay{});
  auto started = party.apply(client::PlayNext{GameId("jumpy")});
  party.mark_finished(*started.started);
  // B has not voted, so the snapshot is written with the vote still open and one vote cast.
  party.apply(client::Vote{party.snapshot().players[0].id, VoteOption::skip});

  auto welcome = decode_server_message(to_json(server::Welcome{7, party.snapshot()}));
  ASSERT_TRUE(welcome) << welcome.error().message();
  EXPECT_EQ(std::get<server::Welcome>(*welcome).protocol_version, 7u);
  // Compares whole parties, so a field the writer drops shows up here as long as its value in this
  // party differs from the decoder's default.
  EXPECT_EQ(std::get<server::Welcome>(*welcome).party, party.snapshot());

  auto state = decode_server_message(to_json(server::PartyState{party.snapshot()}));
  ASSERT_TRUE(state) << state.error().message();
  EXPECT_EQ(std::get<server::PartyState>(*state).party, party.snapshot());

  auto error = decode_server_message(to_json(server::Error{"bad \"thing\""}));
  ASSERT_TRUE(error);
  EXPECT_EQ(std::get<server::Error>(*error).message, "bad \"thing\"");
}

}  // namespace
