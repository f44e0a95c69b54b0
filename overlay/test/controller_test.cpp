// The controller step: joining, the button table for bound controllers, the shelf cursor and
// votes. Input is handed to the frame as PadEvents; sdl_controller_test drives SDL itself.

#include <gtest/gtest.h>

#include "support/party.hpp"
#include "tovaro/testing/log_capture.hpp"

namespace tovaro::overlay::testing {

using tovaro::testing::LogCapture;

namespace {

using protocol::SessionPhase;

// Follows a controller through its three stages: unbound, pending after its first press, and bound
// once a party snapshot holds the name it asked for. Snapshots pushed before a frame are applied
// before that frame's presses, and presses act in the order given. The text helpers build the
// exact JSON expected from sent() and do not escape what they are given, so they suit plain names
// only. BoundFixture does the joining for the shelf and vote tests, which then edit its snapshot
// and push it again.
std::string join_text(std::string_view name) {
  return R"({"type":"join_party","name":")" + std::string(name) + R"("})";
}

// Key order is part of the expectation, since the result is compared as text and not as parsed
// JSON.
std::string vote_text(int player, std::string_view option) {
  return R"({"type":"vote","player_id":")" + player_id(player).to_string() + R"(","option":")" +
         std::string(option) + R"("})";
}

TEST(JoinTest, NewControllerJoinsAsFalconWithoutPicking) {
  AppUnderTest t;
  // Lower-case "falcon" does not take the name Falcon. The library has a game, so this also shows
  // that the joining press is not used as a pick as well.
  t.push_party(party({player(1, "falcon")}, {"jumpy"}));
  t.frame({press(3, Button::south)});
  EXPECT_EQ(t.sent(), Strings{join_text("Falcon")});
  EXPECT_FALSE(t.app->pending_pick());
}

TEST(JoinTest, NamesSkipPartyPlayersAndPendingJoins) {
  AppUnderTest t;
  t.push_party(party({player(1, "Falcon"), player(2, "Mango")}));
  // Controller 3 skips Falcon, which a player has, and asks for Panda. Controller 4 in the same
  // frame must skip Panda too, though no snapshot shows it yet, because a pending join counts as
  // taken.
  t.frame({press(3, Button::north), press(4, Button::dpad_left)});
  EXPECT_EQ(t.sent(), (Strings{join_text("Panda"), join_text("Rocket")}));
}

TEST(JoinTest, PendingControllerIgnoresEveryPressButSelect) {
  AppUnderTest t;
  t.push_party(party({}, {"jumpy", "kart"}));
  t.frame({press(3, Button::south)});
  t.sent();
  // None of these repeats the join, moves the cursor or picks, although the library has games to
  // act on.
  t.frame({press(3, Button::south), press(3, Button::dpad_down), press(3, Button::east)});
  EXPECT_TRUE(t.sent().empty());
  EXPECT_EQ(t.app->shelf_cursor(), 0u);
  // Select works in this stage and leaves the pending join in place.
  t.frame({press(3, Button::select)});
  EXPECT_EQ(t.sent(), Strings{open_text});
  EXPECT_EQ(t.app->pending_joins().size(), 1u);
}

TEST(JoinTest, AllEightNamesTakenGivesPlayerNumberAfterBoundAndPending) {
  AppUnderTest t;
  std::vector<protocol::Player> players;
  for (int i = 0; i < 8; ++i) players.push_back(player(i + 1, std::string(pad_names[i])));
  // Two controllers bound (they asked for names that were free, then appeared)...
  t.frame({press(1, Button::south), press(2, Button::south)});
  t.push_party(party(players));
  t.frame();
  // ... and they bound to the first players with those names.
  EXPECT_EQ(t.app->pad_players().size(), 2u);
  // One pending, then the next one.
  t.frame({press(3, Button::south)});
  t.frame({press(4, Button::south)});
  // The number is bound plus pending plus one: controller 3 sees 2 + 0 + 1 = 3 and controller 4
  // sees 2 + 1 + 1 = 4. The first two texts are still here because sent() was not read earlier.
  EXPECT_EQ(t.sent(), (Strings{join_text("Falcon"), join_text("Panda"), join_text("Player 3"),
                               join_text("Player 4")}));
}

TEST(JoinTest, SelectOnUnboundControllerTogglesWithoutJoining) {
  AppUnderTest t;
  t.frame({press(5, Button::select)});
  EXPECT_TRUE(t.app->shown());
  t.frame({press(5, Button::select)});
  EXPECT_FALSE(t.app->shown());
  EXPECT_EQ(t.sent(), (Strings{open_text, close_text}));
  EXPECT_TRUE(t.app->pending_joins().empty());
}

// Controller 1 bound to player 1, with a library of `games` games.
struct BoundFixture : ::testing::Test {
  // Call it first in a test: until the controller is bound, its presses join instead of acting. It
  // leaves the sent list empty; `games` may be empty.
  void bind(std::vector<std::string> games) {
    t.frame({press(1, Button::south)});
    snapshot = party({player(1, "Falcon")}, std::move(games));
    t.push_party(snapshot);
    t.frame();
    t.sent();
  }
  // Edits to `snapshot` reach the app only through this push and frame.
  void update_party() {
    t.push_party(snapshot);
    t.frame();
  }
  void start_vote() {
    // A finished session with no decision makes the vote pending, and up and down then vote
    // instead of moving the shelf cursor.
    snapshot.active_session = session("jumpy", SessionPhase::finished);
    update_party();
  }
  AppUnderTest t;
  protocol::PartySnapshot snapshot;
};

TEST_F(BoundFixture, ShelfCursorWrapsAround) {
  bind({"a", "b", "c", "d", "e"});
  struct Case {
    std::size_t from;
    Button button;
    std::size_t to;
  };
  // With five games, up from 0 wraps to 4 and down from 4 gives (4 + 1) mod 5 = 0. Left and right
  // leave the cursor alone.
  const Case cases[] = {
      {0, Button::dpad_up, 4}, {4, Button::dpad_down, 0}, {2, Button::dpad_down, 3},
      {2, Button::dpad_up, 1}, {2, Button::dpad_left, 2}, {2, Button::dpad_right, 2},
  };
  for (const auto& c : cases) {
    t.app->set_shelf_cursor(c.from);
    t.frame({press(1, c.button)});
    EXPECT_EQ(t.app->shelf_cursor(), c.to) << "from " << c.from;
  }
  EXPECT_TRUE(t.sent().empty());
}

TEST_F(BoundFixture, ShrunkenLibraryPicksNothingUntilTheCursorIsBackInRange) {
  bind({"a", "b", "c", "d", "e", "f", "g", "h"});
  t.app->set_shelf_cursor(7);
  // The cursor is not pulled back when the library shrinks: it stays at 7 while the last index is
  // 2, so a pick finds no game until a move wraps it.
  snapshot.library.resize(3);
  update_party();
  t.frame({press(1, Button::south)});
  EXPECT_TRUE(t.sent().empty());
  EXPECT_EQ(t.app->shelf_cursor(), 7u);
  t.frame({press(1, Button::dpad_down)});
  EXPECT_EQ(t.app->shelf_cursor(), 2u);  // (7 + 1) mod 3
  t.frame({press(1, Button::south)});
  EXPECT_EQ(t.sent(), Strings{R"({"type":"play_next","game":"c"})"});
}

TEST_F(BoundFixture, EmptyLibraryKeepsTheCursorAndPicksNothing) {
  bind({});
  // With zero games there is nothing to wrap around, so the move must leave the cursor alone and
  // not divide by the library size.
  t.frame({press(1, Button::dpad_down), press(1, Button::south)});
  EXPECT_EQ(t.app->shelf_cursor(), 0u);
  EXPECT_TRUE(t.sent().empty());
}

TEST_F(BoundFixture, OnlyPressesOfTheFourButtonsAct) {
  bind({"a", "b"});
  const PadEvent passed_over[] = {
      release(1, Button::south),
      release(1, Button::select),
      release(1, Button::dpad_down),
      {1, PadEvent::Kind::axis_moved, Button::other, "AxisChanged(leftx, 32767)"},
      {1, PadEvent::Kind::connected, Button::other, "Connected"},
      press(1, Button::east),
      press(1, Button::west),
      press(1, Button::north),
      press(1, Button::start),
      press(1, Button::guide),
      press(1, Button::left_shoulder),
      press(1, Button::dpad_left),
      press(1, Button::dpad_right),
      press(1, Button::other),
      // Last: a disconnected controller is no longer bound (its player waits for it).
      {1, PadEvent::Kind::disconnected, Button::other, "Disconnected"},
  };
  // Starts after bind, so the press that joined is not counted below.
  LogCapture log;
  t.frame(std::vector<PadEvent>(std::begin(passed_over), std::end(passed_over)));
  EXPECT_TRUE(t.sent().empty());
  EXPECT_EQ(t.app->shelf_cursor(), 0u);
  EXPECT_FALSE(t.app->shown());
  // Every event is logged, also those passed over.
  EXPECT_EQ(log.count("INFO tovaro_overlay: gamepad event id=1 event="), std::size(passed_over));
}

TEST_F(BoundFixture, PressesActWhileHidden) {
  bind({"a", "b", "c"});
  LogCapture log;
  // Being hidden does not block input: down moves to index 1 and south picks "b" in the same
  // frame.
  t.frame({press(1, Button::dpad_down), press(1, Button::south)});
  EXPECT_FALSE(t.app->shown());
  EXPECT_EQ(t.sent(), Strings{R"({"type":"play_next","game":"b"})"});
  EXPECT_EQ(log.count("INFO tovaro_overlay: lobby: picked from shelf game=b"), 1u);
}

TEST_F(BoundFixture, VoteFirstPressSendsSkipOrQuitAndPositionsAreKept) {
  bind({"a", "b"});
  // A second controller, bound to player 2.
  t.frame({press(2, Button::south)});
  snapshot.players.push_back(player(2, "Panda"));
  start_vote();
  t.sent();

  // Each controller has its own position in a ring of four, starting at 0, with skip at 1,
  // next_game at 2 and quit at 3. Down goes from 0 to 1, and up wraps from 0 to 3.
  t.frame({press(1, Button::dpad_down), press(2, Button::dpad_up)});
  EXPECT_EQ(t.sent(), (Strings{vote_text(1, "skip"), vote_text(2, "quit")}));
  // Controller 1 goes from 1 to 2; controller 2 goes from 3 to 2 and then to 1, sending a vote at
  // every step.
  t.frame({press(1, Button::dpad_down), press(2, Button::dpad_up), press(2, Button::dpad_up)});
  EXPECT_EQ(t.sent(),
            (Strings{vote_text(1, "next_game"), vote_text(2, "next_game"), vote_text(2, "skip")}));
  // During a vote the bottom face button does nothing and the shelf cursor stays.
  t.frame({press(1, Button::south)});
  EXPECT_TRUE(t.sent().empty());
  EXPECT_EQ(t.app->shelf_cursor(), 0u);

  // The vote is decided; the next one starts where each controller left off.
  snapshot.vote.decided = protocol::VoteOption::next_game;
  update_party();
  // With the vote decided, down belongs to the shelf again and leaves the vote position at 2.
  t.frame({press(1, Button::dpad_down)});
  EXPECT_EQ(t.app->shelf_cursor(), 1u);
  snapshot.vote.decided.reset();
  update_party();
  // Clearing the decision reopens the vote. Controller 1 goes on from 2 to 3, quit, and controller
  // 2 from 1 to 2, next_game.
  t.frame({press(1, Button::dpad_down), press(2, Button::dpad_down)});
  EXPECT_EQ(t.sent(), (Strings{vote_text(1, "quit"), vote_text(2, "next_game")}));
  EXPECT_EQ(t.app->vote_cursors().at(1), 3);
}

TEST_F(BoundFixture, CastVoteOnUnboundControllerDoesNothing) {
  bind({"a"});
  // Controller 9 never joined. The call must not create a position for it either, so the map stays
  // empty.
  t.app->cast_vote(9, +1);
  EXPECT_TRUE(t.sent().empty());
  EXPECT_TRUE(t.app->vote_cursors().empty());
}

TEST_F(BoundFixture, SelectTogglesAlsoDuringAVote) {
  bind({"a"});
  start_vote();
  // A pending vote takes over up and down but not select.
  t.frame({press(1, Button::select)});
  EXPECT_TRUE(t.app->shown());
  EXPECT_EQ(t.sent(), Strings{open_text});
}

TEST(JoinLogTest, JoinIsLogged) {
  AppUnderTest t;
  LogCapture log;
  t.frame({press(12, Button::south)});
  // Expects a single line for the join, with the controller's id and the name it asked for.
  EXPECT_EQ(log.count("INFO tovaro_overlay: controller joining party pad=12 name=Falcon"), 1u);
}

}  // namespace
}  // namespace tovaro::overlay::testing
