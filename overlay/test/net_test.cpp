// The daemon link against the fake daemon: the hello, the events of a session, reconnecting,
// queued commands and the daemon's other frames.

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include "support/link.hpp"
#include "support/party.hpp"
#include "tovaro/testing/fake_daemon.hpp"
#include "tovaro/testing/log_capture.hpp"

namespace tovaro::overlay::testing {

using tovaro::testing::LogCapture;

namespace {

using namespace std::chrono_literals;
using tovaro::testing::FakeDaemon;
using tovaro::testing::FakePlayer;
using tovaro::testing::Script;

// Compared as exact text with what the daemon received, so the order of the keys matters too.
const std::string hello_text = R"({"type":"hello","role":"overlay"})";
// The start of the log line, without its reason. Tests that care about the reason append the `e=`
// field.
const std::string dropped = "WARN tovaro_overlay::net: overlay: daemon connection dropped";

// The player's id is the same in every party; only the name differs, and it is what tells
// snapshots apart in the event texts, as in "Snapshot(Ada)".
std::string party_of(std::string name) {
  return tovaro::testing::party_json({FakePlayer{player_id(1).to_string(), std::move(name)}});
}

// An address on which nothing listens.
std::string closed_address() {
  // Binding to port 0 makes the system pick a free port. The number is read while the acceptor
  // holds it, and the acceptor closes on return, which leaves the port without a listener.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return "127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
}

TEST(LinkTest, SendsHelloFirstOnTheRootPathAndReportsTheWelcome) {
  FakeDaemon daemon(Script().await_type("hello").welcome(party_of("Ada")));
  // Set up before the link, so that the line logged on connecting is not missed.
  LogCapture log;
  LinkUnderTest link(daemon.address());
  EXPECT_EQ(link.wait_events(2, 5s), (Strings{"Connected", "Snapshot(Ada)"}));
  ASSERT_TRUE(daemon.wait_for_frames(1, 5s));
  EXPECT_EQ(daemon.frames(), Strings{hello_text});
  EXPECT_EQ(daemon.handshake_paths(), Strings{"/"});
  EXPECT_EQ(
      log.count("INFO tovaro_overlay::net: overlay: connected to daemon addr=" + daemon.address()),
      1u);
}

// Each connection plays the next script: the first sends two parties and closes, the second greets
// the link when it comes back. The 8s limit leaves room for the reconnect.
TEST(LinkTest, SessionEventsComeInOrderAndTheLinkReconnects) {
  FakeDaemon daemon(std::vector<Script>{
      Script().await_type("hello").welcome(party_of("Ada")).party_state(party_of("Bob")).close(),
      Script().welcome(party_of("Cy"))});
  LogCapture log;
  LinkUnderTest link(daemon.address());
  EXPECT_EQ(link.wait_events(6, 8s), (Strings{"Connected", "Snapshot(Ada)", "Snapshot(Bob)",
                                              "Disconnected", "Connected", "Snapshot(Cy)"}));
  EXPECT_EQ(log.count(dropped + R"( e="daemon closed the connection")"), 1u);
  // The second script sends its welcome without waiting, so the hello may still be in flight.
  ASSERT_TRUE(daemon.wait_for_frames(2, 5s));
  // Connections count from 0, so this is the second one; it shows that the hello is sent anew on
  // each connection.
  EXPECT_EQ(daemon.frames(1), Strings{hello_text});
}

TEST(LinkTest, DaemonDroppingTheSocketEndsTheSession) {
  FakeDaemon daemon(Script().await_type("hello").welcome(party_of("Ada")).drop());
  LogCapture log;
  LinkUnderTest link(daemon.address());
  EXPECT_EQ(link.wait_events(3, 5s), (Strings{"Connected", "Snapshot(Ada)", "Disconnected"}));
  // "Disconnected" is the last event awaited, so no later event shows that the line has already
  // been written. Hence a wait here instead of a plain count.
  EXPECT_TRUE(log.wait_for(dropped + R"( e="daemon closed the connection")", 1, 1s));
}

// A failed attempt reports "Disconnected" with no "Connected" before it. The 5s window ends midway
// between the third attempt, at about 4s, and the next one, at about 6s, which leaves roughly a
// second of slack on either side.
TEST(LinkTest, WithoutDaemonTriesEveryTwoSecondsAndNeverConnects) {
  LogCapture log;
  std::vector<std::string> events;
  {
    // The inner scope ends the link before the log is counted.
    LinkUnderTest link(closed_address());
    events = link.events_after(5s);
  }
  // Attempts at about 0, 2 and 4 seconds.
  EXPECT_EQ(events, (Strings{"Disconnected", "Disconnected", "Disconnected"}));
  EXPECT_EQ(log.count(dropped), 3u);
  // Equal to the count above, so the link gave no warnings besides the dropped connections.
  EXPECT_EQ(log.count("WARN"), 3u);
}

TEST(LinkTest, CommandsQueuedWhileAwayAreSentInOrderRightAfterTheNextHello) {
  FakeDaemon daemon(
      std::vector<Script>{Script().await_type("hello").close(), Script().welcome(party_of("Ada"))});
  LinkUnderTest link(daemon.address());
  // Waiting for "Disconnected" makes sure that both commands are queued after the first session
  // has ended.
  ASSERT_EQ(link.wait_events(2, 5s), (Strings{"Connected", "Disconnected"}));
  link.commands.send(protocol::client::JoinParty{.name = "Falcon"});
  link.commands.send(protocol::client::OpenOverlay{});
  ASSERT_TRUE(daemon.wait_for_connections(2, 5s));
  // The wait counts frames over both connections: one hello on the first, then a hello and two
  // commands on the second, four in all.
  ASSERT_TRUE(daemon.wait_for_frames(4, 5s));
  EXPECT_EQ(daemon.frames(1), (Strings{hello_text, R"({"type":"join_party","name":"Falcon"})",
                                       R"({"type":"open_overlay"})"}));
}

TEST(LinkTest, CommandsDuringASessionAreSentInOrder) {
  FakeDaemon daemon(Script().welcome(party_of("Ada")));
  LinkUnderTest link(daemon.address());
  ASSERT_EQ(link.wait_events(2, 5s).size(), 2u);
  Strings expected{hello_text};
  // The commands go out without a pause, so many can be waiting at once and any reordering would
  // show. For i = 7 the expected frame is {"type":"play_next","game":"game-7"}; with the hello, 51
  // frames are awaited.
  for (int i = 0; i < 50; ++i) {
    link.commands.send(protocol::client::PlayNext{protocol::GameId("game-" + std::to_string(i))});
    expected.push_back(R"({"type":"play_next","game":"game-)" + std::to_string(i) + R"("})");
  }
  ASSERT_TRUE(daemon.wait_for_frames(expected.size(), 5s));
  EXPECT_EQ(daemon.frames(), expected);
}

// Frames the link passes over, or only logs, while the session stays open: after each the
// daemon sends a welcome, which must still arrive on the same connection.
TEST(LinkTest, OtherFramesLeaveTheSessionOpen) {
  struct Case {
    std::string name;
    std::string frame;
    bool binary;
    std::string logged;  // the one WARN line expected, or empty for none
  };
  // The binary case carries a valid welcome for "Bin". If the link read it like a text frame,
  // "Snapshot(Bin)" would appear in place of "Snapshot(Ada)". The unparseable cases stop at `e=`,
  // leaving the parser's own wording open.
  const Case cases[] = {
      {"unknown type", R"({"type":"bogus"})", false,
       "WARN tovaro_overlay::net: overlay: unparseable server message e="},
      {"not json", "hello?", false,
       "WARN tovaro_overlay::net: overlay: unparseable server message e="},
      {"daemon error", R"({"type":"error","message":"no such seat"})", false,
       R"(WARN tovaro_overlay::net: overlay: daemon error message="no such seat")"},
      {"binary frame", tovaro::testing::welcome_text(party_of("Bin")), true, ""},
      {"lobby_focus", R"({"type":"lobby_focus","active":true})", false, ""},
      {"start", R"({"type":"start","session":"00000000-0000-0000-0000-000000000009"})", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script script;
    if (c.binary) {
      script.send_binary(c.frame);
    } else {
      script.send(c.frame);
    }
    // The welcome is added behind the odd frame, so its arrival proves that the link went on
    // reading after that frame.
    FakeDaemon daemon(script.welcome(party_of("Ada")));
    LogCapture log;
    LinkUnderTest link(daemon.address());
    EXPECT_EQ(link.wait_events(2, 5s), (Strings{"Connected", "Snapshot(Ada)"}));
    // Counts every warning, so a case that logs nothing must stay silent, and one that logs must
    // do so once; the next check pins which line it was.
    EXPECT_EQ(log.count("WARN"), c.logged.empty() ? 0u : 1u);
    if (!c.logged.empty()) {
      EXPECT_EQ(log.count(c.logged), 1u);
    }
    // A single connection that is still open rules out a link that dropped the session and got its
    // welcome by reconnecting.
    EXPECT_EQ(daemon.connection_count(), 1u);
    EXPECT_EQ(daemon.connection_end(0), tovaro::testing::ConnectionEnd::open);
  }
}

}  // namespace
}  // namespace tovaro::overlay::testing
