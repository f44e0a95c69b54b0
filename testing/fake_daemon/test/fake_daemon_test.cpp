/*
 * Checks a scripted WebSocket server by connecting real clients to it. The tests build a
 * FakeDaemon from one or more Scripts, exchange frames with it, and then ask the daemon what it
 * recorded: frames, paths, connection counts and how connections ended. The daemon's record can
 * trail what a client has already done, so a bounded wait comes before checks that depend on it.
 */
#include <gtest/gtest.h>

#include <boost/beast/websocket/error.hpp>
#include <tovaro/testing/fake_daemon.hpp>
#include <tovaro/testing/ws_client.hpp>

namespace {

namespace websocket = boost::beast::websocket;
using namespace tovaro::testing;
using namespace std::chrono_literals;

// Takes the port from a running daemon, so the daemon has to be built before its clients.
struct Client : WsClient {
  explicit Client(const FakeDaemon& daemon, const std::string& path = "/")
      : WsClient(daemon.port(), path) {}
};

const std::string kParty =
    party_json({{"11111111-2222-3333-4444-555555555555", "Ada"}},
               {{0, "local", "11111111-2222-3333-4444-555555555555"}, {1, "ai", ""}});

TEST(FakeDaemon, RepliesToHelloAndRecordsFramesInOrder) {
  FakeDaemon daemon(
      Script{}.await_type("hello").welcome(kParty).await_type("join_party").party_state(kParty));
  Client client(daemon, "/");
  client.send(R"({"type":"hello","role":"overlay"})");
  auto welcome = client.read();
  EXPECT_TRUE(welcome.text);
  EXPECT_EQ(welcome.data, welcome_text(kParty));
  // This frame does not satisfy await_type("join_party"), so the script stays at that step and the
  // next reply comes only after the real join. It is still recorded, which makes three frames in
  // all.
  client.send("not json");
  client.send(R"({"type":"join_party","name":"Ada"})");
  EXPECT_EQ(client.read().data, party_state_text(kParty));

  ASSERT_TRUE(daemon.wait_for_frames(3, 2s));
  EXPECT_EQ(daemon.frames(),
            (std::vector<std::string>{R"({"type":"hello","role":"overlay"})", "not json",
                                      R"({"type":"join_party","name":"Ada"})"}));
  EXPECT_EQ(daemon.connection_count(), 1u);
  EXPECT_EQ(daemon.handshake_paths(), std::vector<std::string>{"/"});
}

TEST(FakeDaemon, PlaysDelaysGarbageBinaryAndClose) {
  FakeDaemon daemon(
      Script{}.send("garbage{").send_binary("\x01\x02").delay(100ms).party_state(kParty).close());
  Client client(daemon);
  auto garbage = client.read();
  EXPECT_TRUE(garbage.text);
  EXPECT_EQ(garbage.data, "garbage{");
  auto binary = client.read();
  EXPECT_FALSE(binary.text);
  EXPECT_EQ(binary.data, "\x01\x02");
  // The clock starts once the binary frame has been read, which can be slightly after the daemon
  // began its 100 ms delay. The lower bound is therefore 90 ms.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(client.read().data, party_state_text(kParty));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 90ms);
  EXPECT_EQ(client.read().ec, websocket::error::closed);
  ASSERT_TRUE(daemon.wait_for_end(0, 2s));
  EXPECT_EQ(daemon.connection_end(0), ConnectionEnd::closed_by_us);
}

TEST(FakeDaemon, PlaysOneScriptPerConnectionAndTellsHowEachEnded) {
  // Three scripts serve four connections: the fourth plays the last script again and reads "later"
  // too.
  FakeDaemon daemon({Script{}.drop(), Script{}.send("second"), Script{}.send("later")});
  {
    Client first(daemon);
    EXPECT_TRUE(first.read().ec);
  }
  Client second(daemon);
  EXPECT_EQ(second.read().data, "second");
  Client third(daemon);
  EXPECT_EQ(third.read().data, "later");
  Client fourth(daemon);
  EXPECT_EQ(fourth.read().data, "later");

  second.send("from second");
  second.close();
  fourth.drop();
  // Connections 1 and 3 end through the client, so the daemon needs time to notice. Connection 2
  // is not waited for, because `third` stays connected and its end must still read as open.
  ASSERT_TRUE(daemon.wait_for_end(1, 2s));
  ASSERT_TRUE(daemon.wait_for_end(3, 2s));
  EXPECT_EQ(daemon.connection_end(0), ConnectionEnd::closed_by_us);
  EXPECT_EQ(daemon.connection_end(1), ConnectionEnd::close_frame);
  EXPECT_EQ(daemon.connection_end(2), ConnectionEnd::open);
  EXPECT_EQ(daemon.connection_end(3), ConnectionEnd::dropped);
  EXPECT_EQ(daemon.frames(1), std::vector<std::string>{"from second"});
  EXPECT_EQ(daemon.connection_count(), 4u);
}

TEST(FakeDaemon, RespondsToEveryFrameAndBroadcasts) {
  FakeDaemon daemon(Script{}.respond(
      [](const std::string& frame) { return std::vector<std::string>{"echo " + frame}; }));
  Client a(daemon);
  Client b(daemon);
  a.send("one");
  EXPECT_EQ(a.read().data, "echo one");
  // Client b has exchanged no frame yet, so only this wait shows that the daemon has its
  // connection before the broadcast goes out.
  ASSERT_TRUE(daemon.wait_for_connections(2, 2s));
  daemon.broadcast("to all");
  EXPECT_EQ(a.read().data, "to all");
  EXPECT_EQ(b.read().data, "to all");
}

TEST(FakeDaemon, BoundedWaitsGiveUp) {
  FakeDaemon daemon(Script{});
  // Two waits of 50 ms should take about 100 ms, far below the one second allowed.
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(daemon.wait_for_frames(1, 50ms));
  EXPECT_FALSE(daemon.wait_for_connections(1, 50ms));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST(FakeDaemon, StopsWithOpenConnections) {
  auto daemon = std::make_unique<FakeDaemon>(Script{});
  Client client(*daemon);
  ASSERT_TRUE(daemon->wait_for_connections(1, 2s));
  // Destroys the daemon while the client is still connected; the client's read must then end with
  // an error.
  daemon.reset();
  EXPECT_TRUE(client.read().ec);
}

}  // namespace
