// OverlayApp's state model: net events, pending joins, picks, the show/hide transitions and
// their focus handover.

#include <gtest/gtest.h>

#include "support/party.hpp"

namespace tovaro::overlay::testing {
namespace {

using protocol::SessionPhase;

TEST(OverlayAppTest, StartsHiddenOfflineAndWithoutParty) {
  AppUnderTest t;
  // One frame with no events and no presses runs first, so the checks also show that an idle frame
  // opens nothing and sends nothing.
  t.frame();
  EXPECT_FALSE(t.app->shown());
  EXPECT_FALSE(t.app->connected());
  EXPECT_FALSE(t.app->party());
  EXPECT_EQ(t.app->shelf_cursor(), 0u);
  EXPECT_TRUE(t.sent().empty());
}

// Both snapshots wait in the queue for a single frame. The later one replaces the party whole
// instead of merging, so one player remains, Bob, and not Ada and Bob.
TEST(OverlayAppTest, AppliesEveryEventOfAFrameInOrder) {
  AppUnderTest t;
  t.push(Connected{});
  t.push_party(party({player(1, "Ada")}));
  t.push_party(party({player(2, "Bob")}));
  t.frame();
  EXPECT_TRUE(t.app->connected());
  ASSERT_TRUE(t.app->party());
  ASSERT_EQ(t.app->party()->players.size(), 1u);
  EXPECT_EQ(t.app->party()->players[0].name, "Bob");
}

TEST(OverlayAppTest, DisconnectedKeepsTheLastParty) {
  AppUnderTest t;
  t.push(Connected{});
  t.push_party(party({player(1, "Ada")}, {"jumpy"}));
  t.frame();
  // Taken by value, so the comparison below is against the party as it was before the disconnect.
  const protocol::PartySnapshot before = *t.app->party();
  t.push(Disconnected{});
  t.frame();
  EXPECT_FALSE(t.app->connected());
  ASSERT_TRUE(t.app->party());
  EXPECT_EQ(*t.app->party(), before);
}

TEST(OverlayAppTest, PendingJoinBindsToTheFirstPlayerWithTheAskedName) {
  AppUnderTest t;
  t.frame({press(7, Button::south)});
  EXPECT_EQ(t.sent(), Strings{R"({"type":"join_party","name":"Falcon"})"});
  EXPECT_EQ(t.app->pending_joins().at(7), "Falcon");

  // The match is case-sensitive and takes the first hit in list order: "falcon" is passed over,
  // player 2 matches, and player 3 with the same name stays unbound.
  t.push_party(party({player(1, "falcon"), player(2, "Falcon"), player(3, "Falcon")}));
  t.frame();
  EXPECT_TRUE(t.app->pending_joins().empty());
  EXPECT_EQ(t.app->pad_players().at(7), player_id(2));
}

TEST(OverlayAppTest, PendingJoinStaysUntilItsNameAppears) {
  AppUnderTest t;
  t.frame({press(7, Button::east)});
  t.push_party(party({player(1, "Panda")}));
  t.frame();
  EXPECT_EQ(t.app->pending_joins().at(7), "Falcon");
  EXPECT_TRUE(t.app->pad_players().empty());
}

// The join goes through the real path: the south press leaves "Falcon" pending for controller 1,
// and the snapshot holding that name binds it to player 1.
struct PickFixture : ::testing::Test {
  // Controller 1 bound to player 1, a shelf of three games.
  PickFixture() {
    t.frame({press(1, Button::south)});
    snapshot = party({player(1, "Falcon")}, {"jumpy", "duck-game", "kart"});
    t.push_party(snapshot);
    t.frame();
    // Reading the sent messages also empties them, so the join request does not show up in a
    // test's own expectations.
    t.sent();
  }
  void running(std::string game) {
    snapshot.active_session = session(std::move(game), SessionPhase::running);
    t.push_party(snapshot);
    t.frame();
  }
  AppUnderTest t;
  // The party last pushed. A push replaces the whole party, so tests change this copy and push it
  // again to keep the player and the shelf.
  protocol::PartySnapshot snapshot;
};

TEST_F(PickFixture, SecondPickReplacesTheFirstAndOnlyItsStartHides) {
  t.frame({press(1, Button::select)});
  t.frame({press(1, Button::south)});
  // Presses within a frame apply in order: the cursor moves from jumpy to duck-game first, and
  // south then picks the game it has reached.
  t.frame({press(1, Button::dpad_down), press(1, Button::south)});
  EXPECT_EQ(t.sent(), (Strings{open_text, R"({"type":"play_next","game":"jumpy"})",
                               R"({"type":"play_next","game":"duck-game"})"}));
  EXPECT_EQ(t.app->pending_pick(), protocol::GameId("duck-game"));

  running("jumpy");
  EXPECT_TRUE(t.app->shown());
  EXPECT_EQ(t.app->pending_pick(), protocol::GameId("duck-game"));
  EXPECT_TRUE(t.sent().empty());

  running("duck-game");
  EXPECT_FALSE(t.app->shown());
  EXPECT_FALSE(t.app->pending_pick());
  EXPECT_EQ(t.sent(), Strings{close_text});
}

// South picks from the shelf even while the overlay is hidden. No open message went out, so
// completing the pick must not send a close.
TEST_F(PickFixture, PickCompletionWhileHiddenClearsThePickAndSendsNothing) {
  t.frame({press(1, Button::south)});
  EXPECT_EQ(t.sent(), Strings{R"({"type":"play_next","game":"jumpy"})"});
  EXPECT_FALSE(t.app->shown());
  running("jumpy");
  EXPECT_FALSE(t.app->pending_pick());
  EXPECT_TRUE(t.sent().empty());
}

TEST_F(PickFixture, PickWaitsForThePhaseRunning) {
  t.frame({press(1, Button::south)});
  snapshot.active_session = session("jumpy", SessionPhase::preparing);
  t.push_party(snapshot);
  t.frame();
  EXPECT_EQ(t.app->pending_pick(), protocol::GameId("jumpy"));
}

TEST_F(PickFixture, PickCompletionHandsFocusBackToTheAppInFrontAtShowTime) {
  // Discards the entries left by the fixture's join, so the list below starts at the capture.
  t.journal();
  t.frame({press(1, Button::select)});
  // Changes the app in front after the capture. The journal must still activate "game", the one
  // captured when the overlay was shown.
  t.focus->frontmost = "new-game";
  t.frame({press(1, Button::south)});
  running("jumpy");
  EXPECT_EQ(t.journal(), (Strings{"capture game", "send " + open_text,
                                  R"(send {"type":"play_next","game":"jumpy"})", "activate game 2",
                                  "release game", "send " + close_text}));
}

// The order matters as well as the content: the previous app is activated before its capture is
// released, and the close message goes last.
TEST(OverlayAppTest, ShowThenHideHandsFocusBackOnceWithOptionTwo) {
  AppUnderTest t;
  t.app->show_overlay();
  EXPECT_TRUE(t.app->shown());
  EXPECT_TRUE(t.app->announced_open());
  EXPECT_TRUE(t.app->has_previous_app());
  t.app->hide_overlay();
  EXPECT_FALSE(t.app->shown());
  EXPECT_FALSE(t.app->announced_open());
  EXPECT_FALSE(t.app->has_previous_app());
  EXPECT_EQ(t.journal(), (Strings{"capture game", "send " + open_text, "activate game 2",
                                  "release game", "send " + close_text}));
  // A second hide finds nothing to hand back and nothing to announce.
  t.app->hide_overlay();
  EXPECT_TRUE(t.journal().empty());
}

TEST(OverlayAppTest, OverlayItselfInFrontBringsNothingForwardButStillCloses) {
  AppUnderTest t;
  // With no app to capture there is nothing to activate or release on hide, yet the open and close
  // messages still pair up.
  t.focus->frontmost.reset();
  t.frame({}, /*f1=*/true);
  EXPECT_TRUE(t.app->shown());
  EXPECT_FALSE(t.app->has_previous_app());
  t.frame({}, /*f1=*/true);
  EXPECT_FALSE(t.app->shown());
  EXPECT_EQ(t.journal(), (Strings{"capture none", "send " + open_text, "send " + close_text}));
}

TEST(OverlayAppTest, SendAfterTheLinkIsGoneIsDroppedQuietly) {
  AppUnderTest t;
  // Replaces the receiver with one from a fresh channel, so the app's sender has lost its other
  // end before the first message. Showing must still take effect.
  t.commands = CommandReceiver(make_channel<protocol::ClientMessage>().second);
  t.app->show_overlay();
  t.app->send(protocol::client::Next{});
  EXPECT_TRUE(t.app->shown());
}

}  // namespace
}  // namespace tovaro::overlay::testing
