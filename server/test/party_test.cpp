// The party as phones follow it: one daemon connection for every phone, the event stream,
// and votes and leaves from a phone, against the fake daemon.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>

#include "event_stream.hpp"
#include "tovaro/protocol/types.hpp"
#include "tovaro/server/server.hpp"
#include "tovaro/testing/fake_daemon.hpp"
#include "tovaro/testing/http_client.hpp"

namespace tovaro::server {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using tovaro::testing::FakeDaemon;
using tovaro::testing::FakePlayer;
using tovaro::testing::FakeSeat;
using tovaro::testing::party_json;
using tovaro::testing::party_state_text;
using tovaro::testing::Script;

// Both ids have to parse as player ids: save_and_bind dereferences the result of PlayerId::parse
// on A directly.
const std::string A = "aaaaaaaa-0000-4000-8000-000000000001";
const std::string B = "bbbbbbbb-0000-4000-8000-000000000002";

// Only the name varies, so a test can tell one snapshot from another by searching the event text
// for it.
std::string party_of(const std::string& name) {
  return party_json({{A, name}}, {{0, "local", A}});
}

// A party whose game has finished; `decided` adds the vote's outcome.
std::string finished_party(const std::string& decided = "") {
  std::string party = party_json({{A, "Ann"}, {B, "Bob"}}, {{0, "local", A}, {1, "remote", B}});
  // This must match the text party_json writes for a party without a vote. If it does not occur
  // there, find gives npos and replace throws std::out_of_range, so a change of format cannot go
  // unnoticed.
  const std::string closed = R"("vote":{"positions":[]})";
  // With decided as "replay" the vote becomes open false with "decided":"replay"; with nothing
  // decided it is open and has no outcome.
  std::string vote = decided.empty()
                         ? R"("vote":{"open":true,"positions":[]})"
                         : R"("vote":{"open":false,"positions":[],"decided":")" + decided + "\"}";
  party.replace(party.find(closed), closed.size(), vote);
  // substr(1) drops the party's opening brace, so active_session becomes the first member of the
  // same object.
  return R"({"active_session":{"id":"eeeeeeee-0000-4000-8000-000000000005","game":"jumpy",)"
         R"("phase":"finished"},)" +
         party.substr(1);
}

// Runs a real server against a scripted fake daemon. A test that needs another script replaces
// daemon_ before start(), because start() takes the daemon's address at that moment.
class PartyFollow : public ::testing::Test {
 protected:
  void start(PartyWatchConfig party = {}, std::chrono::milliseconds write_limit = 30s) {
    ServerConfig config;
    config.body_timeout = write_limit;
    config.address = "127.0.0.1";
    // Port 0 lets the system pick a free port; clients ask server_->port() for the real one.
    config.port = 0;
    config.threads = 2;
    config.root = std::filesystem::temp_directory_path();
    // An address still equal to the default means the test did not choose one, so the fake
    // daemon's is filled in. A test that sets its own address keeps it.
    if (party.daemon_addr == PartyWatchConfig{}.daemon_addr) party.daemon_addr = daemon_->address();
    config.party = std::move(party);
    auto started = start_server(std::move(config));
    ASSERT_TRUE(started) << started.error().message;
    server_.emplace(std::move(*started));
  }

  // Without a player the profile is saved but left unbound. Binding again replaces the earlier
  // player, since insert_or_assign overwrites.
  void save_and_bind(const std::string& profile, const std::optional<std::string>& player) {
    server_->state().with([&](ServerState& s) {
      s.save_profile({profile, "Ann", "#ff5555", "", {}});
      if (player)
        s.bound_players.insert_or_assign(profile, protocol::PlayerId::parse(*player)->uuid());
    });
  }
  bool bound(const std::string& profile) {
    return server_->state().with([&](ServerState& s) { return s.bound_players.contains(profile); });
  }

  tovaro::testing::HttpReply post(const std::string& target, const std::string& body = "") {
    tovaro::testing::HttpRequest request{
        .method = "POST", .target = target, .headers = {}, .body = body};
    // A request without a body, such as leave, goes out without a Content-Type.
    if (!body.empty()) request.headers.push_back({"Content-Type", "application/json"});
    auto reply = tovaro::testing::HttpClient(server_->port()).send(request);
    EXPECT_TRUE(reply) << reply.error();
    // A failed send is recorded above, and a default reply lets the caller carry on to its own
    // checks.
    return reply.value_or(tovaro::testing::HttpReply{});
  }

  std::unique_ptr<FakeDaemon> daemon_ =
      std::make_unique<FakeDaemon>(Script{}.await_type("hello").welcome(party_of("Ann")));
  // Empty until start(). Declared after daemon_, so it is destroyed first and the server stops
  // while its daemon still exists.
  std::optional<RunningServer> server_;
};

TEST_F(PartyFollow, EverySubscriberGetsEachSnapshotInOrderOverOneDaemonConnection) {
  start();
  std::vector<std::unique_ptr<EventStream>> phones;
  for (int i = 0; i < 50; ++i) phones.push_back(std::make_unique<EventStream>(server_->port()));
  EXPECT_EQ(phones[0]->reply().result(), http::status::ok);
  EXPECT_EQ(phones[0]->reply()[http::field::content_type], "text/event-stream");
  EXPECT_EQ(phones[0]->reply()[http::field::cache_control], "no-cache");
  EXPECT_EQ(phones[0]->next(), "retry: 2000");
  // Each phone's first party is consumed here; otherwise the loop below would find Ann where it
  // expects Bo.
  for (auto& phone : phones) {
    auto party = phone->next_event("party");
    ASSERT_TRUE(party);
    EXPECT_NE(party->find(R"("name":"Ann")"), std::string::npos) << *party;
  }
  // All phones read a snapshot before the next is broadcast, so a lost, repeated or reordered one
  // shows up as the wrong name.
  for (std::string name : {"Bo", "Cy", "Di"}) {
    daemon_->broadcast(party_state_text(party_of(name)));
    for (auto& phone : phones) {
      auto party = phone->next_event("party");
      ASSERT_TRUE(party) << name;
      EXPECT_NE(party->find("\"name\":\"" + name + "\""), std::string::npos) << *party;
    }
  }
  // Fifty phones share one connection, and so the daemon sees a single hello.
  EXPECT_EQ(daemon_->connection_count(), 1u);
  EXPECT_EQ(daemon_->frames(), std::vector<std::string>{R"({"type":"hello","role":"overlay"})"});
}

TEST_F(PartyFollow, QuietStreamGetsHeartbeatsAndTheConnectionClosesAfterTheLastPhone) {
  start({.linger = 300ms, .heartbeat = 100ms});
  {
    // The inner scope matters: leaving it destroys the only phone, and the linger of 300ms can run
    // out only after that.
    EventStream phone(server_->port());
    ASSERT_TRUE(phone.next_event("party"));
    // The credits come with every party, in the same text.
    ASSERT_TRUE(phone.next_event("credits"));
    // next() takes whatever comes next, so the party and credits events have to be read before the
    // heartbeat can be expected.
    EXPECT_EQ(phone.next(), ": keep-alive");
  }
  EXPECT_TRUE(daemon_->wait_for_end(0, 3s));
  // The next phone opens a new connection and gets the party at once.
  EventStream phone(server_->port());
  EXPECT_TRUE(phone.next_event("party"));
  EXPECT_EQ(daemon_->connection_count(), 2u);
}

TEST_F(PartyFollow, SubscribersBeyondTheLimitAreRefused) {
  start({.max_subscribers = 2});
  // Both streams live to the end of the test, so the limit of 2 is already used up when the third
  // request arrives.
  EventStream one(server_->port()), two(server_->port());
  auto third = tovaro::testing::HttpClient(server_->port()).get("/api/party/events");
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(third->status, 503u);
  EXPECT_EQ(third->header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_FALSE(third->body.empty());
}

TEST_F(PartyFollow, DaemonGoneThenBackReachesEveryPhoneWithoutReconnecting) {
  start();
  std::vector<std::unique_ptr<EventStream>> phones;
  for (int i = 0; i < 5; ++i) phones.push_back(std::make_unique<EventStream>(server_->port()));
  for (auto& phone : phones) ASSERT_TRUE(phone->next_event("party"));
  // Read before the reset, because the second daemon must listen on the port the server already
  // knows.
  const auto port = daemon_->port();
  daemon_.reset();
  for (auto& phone : phones) EXPECT_TRUE(phone->next_event("offline", 3s));
  daemon_ = std::make_unique<FakeDaemon>(
      std::vector<Script>{Script{}.await_type("hello").welcome(party_of("Back"))}, port);
  // These are the same streams as before the outage; the new party has to arrive on them without a
  // new request.
  for (auto& phone : phones) {
    auto party = phone->next_event("party", 3s);
    ASSERT_TRUE(party);
    EXPECT_NE(party->find(R"("name":"Back")"), std::string::npos);
  }
}

TEST_F(PartyFollow, ADaemonThatTakesTheConnectionButNeverWelcomesIsOfflineUntilItAnswers) {
  // The first connection is taken and never answered (not even the hello); the next one is.
  daemon_ = std::make_unique<FakeDaemon>(
      std::vector<Script>{Script{}, Script{}.await_type("hello").welcome(party_of("Late"))});
  // The waits below depend on the default PartyWatchConfig: raising its limits can make this test
  // fail.
  start();  // the daemon limits as the program has them
  EventStream phone(server_->port());
  EXPECT_TRUE(phone.next_event("offline", 3s));
  // Connection 0 is the unanswered one. Its script does nothing, so the end seen here comes from
  // the server giving up on it.
  EXPECT_TRUE(daemon_->wait_for_end(0, 1s));
  auto party = phone.next_event("party", 4s);
  ASSERT_TRUE(party);
  EXPECT_NE(party->find(R"("name":"Late")"), std::string::npos) << *party;
  EXPECT_EQ(daemon_->connection_count(), 2u);
}

TEST_F(PartyFollow, PhoneThatNeverReadsHoldsNoBacklogAndIsDropped) {
  start({}, 1s);  // the write limit: how long a stream may stop draining
  // Connected and asking, never reading.
  tovaro::testing::RawConnection idle(server_->port());
  ASSERT_TRUE(idle.send("GET /api/party/events HTTP/1.1\r\nHost: x\r\n\r\n"));
  EventStream reader(server_->port());
  ASSERT_TRUE(reader.next_event("party"));

  // A thousand parties of 30 KiB come to about 29 MiB, meant to be far more than the socket
  // buffers take for a phone that does not read.
  const std::string face(30 * 1024, 'x');
  auto flood = [&](int from, int count) {
    for (int i = from; i < from + count; ++i) {
      std::string party = party_json({{A, "n" + std::to_string(i)}});
      // A replace of length 0 is an insertion: the avatar goes in just before the player's name.
      party.replace(party.find(R"("name")"), 0, "\"avatar\":\"" + face + "\",");
      daemon_->broadcast(party_state_text(party));
      // Keep pace with the reading phone, so that only the server holds what the idle one
      // has not taken.
      if ((i + 1) % 50 == 0) {
        // The closing quote is part of the marker, so n49 does not match n499.
        const std::string marker = "\"name\":\"n" + std::to_string(i) + "\"";
        // Earlier parties are skipped until the marked one arrives. The loop also ends when no
        // party comes within 5s.
        while (auto event = reader.next_event("party", 5s)) {
          if (event->find(marker) != std::string::npos) break;
        }
      }
    }
  };
  flood(0, 1000);

  // Dropped within the drain limit once the socket stopped taking bytes.
  std::this_thread::sleep_for(2500ms);
  // The first read on this connection. It must come after the wait, since reading earlier would
  // drain the stream and it would no longer be stalled.
  EXPECT_TRUE(idle.read_until_closed(3s).closed);
}

TEST_F(PartyFollow, VoteAndLeaveSendTheProtocolsMessages) {
  daemon_ = std::make_unique<FakeDaemon>(Script{}.await_type("hello").welcome(finished_party()));
  start();
  save_and_bind("p1", A);
  auto vote = post("/api/profiles/p1/vote", R"({"option":"next_game"})");
  EXPECT_EQ(vote.status, 204u) << vote.body;
  auto leave = post("/api/profiles/p1/leave");
  EXPECT_EQ(leave.status, 204u) << leave.body;
  // The HTTP replies alone do not show that the fake daemon has recorded the frames, so wait for
  // hello, vote and leave before comparing.
  ASSERT_TRUE(daemon_->wait_for_frames(3, 3s));
  EXPECT_EQ(daemon_->frames(),
            (std::vector<std::string>{
                R"({"type":"hello","role":"overlay"})",
                R"({"type":"vote","player_id":")" + A + R"(","option":"next_game"})",
                R"({"type":"leave_party","player_id":")" + A + R"("})"}));
  // Leaving also removes the profile's binding on the server.
  EXPECT_FALSE(bound("p1"));
  // No event stream is open in this test, yet both requests go over a single daemon connection.
  EXPECT_EQ(daemon_->connection_count(), 1u);
}

TEST_F(PartyFollow, VoteAndLeaveRefusals) {
  struct Case {
    std::string name;
    std::string party;  // what the daemon sends; empty: no daemon at all
    // nullopt leaves the profile p1 without a player.
    std::optional<std::string> bound;
    std::string target;
    std::string body;
    unsigned status;
  };
  const std::string open = finished_party();
  for (const Case& c : {
           Case{"unknown profile", open, A, "/api/profiles/nobody/vote", R"({"option":"skip"})",
                404},
           Case{"no player", open, std::nullopt, "/api/profiles/p1/vote", R"({"option":"skip"})",
                409},
           Case{"player gone", open, "cccccccc-0000-4000-8000-000000000003",
                "/api/profiles/p1/vote", R"({"option":"skip"})", 409},
           Case{"nothing to vote on", party_of("Ann"), A, "/api/profiles/p1/vote",
                R"({"option":"skip"})", 409},
           Case{"vote decided", finished_party("replay"), A, "/api/profiles/p1/vote",
                R"({"option":"skip"})", 409},
           Case{"not JSON", open, A, "/api/profiles/p1/vote", "{", 400},
           Case{"no such option", open, A, "/api/profiles/p1/vote", R"({"option":"maybe"})", 422},
           Case{"daemon unreachable", "", A, "/api/profiles/p1/vote", R"({"option":"skip"})", 502},
           Case{"leave, unknown profile", open, A, "/api/profiles/nobody/leave", "", 404},
           Case{"leave, no player", open, std::nullopt, "/api/profiles/p1/leave", "", 409},
           Case{"leave, daemon unreachable", "", A, "/api/profiles/p1/leave", "", 502},
       }) {
    SCOPED_TRACE(c.name);
    // The server of the previous case goes first, before the daemon it talks to is replaced.
    server_.reset();
    if (c.party.empty()) {
      // The temporary daemon is destroyed at the end of this statement; only its address text is
      // kept.
      std::string closed = FakeDaemon(Script{}).address();  // nothing listens there any more
      // Still needed when the server is pointed elsewhere: the frame check at the end of the loop
      // reads from daemon_.
      daemon_ = std::make_unique<FakeDaemon>(Script{});
      start({.daemon_addr = closed});
    } else {
      daemon_ = std::make_unique<FakeDaemon>(Script{}.await_type("hello").welcome(c.party));
      start();
    }
    save_and_bind("p1", c.bound);
    auto reply = post(c.target, c.body);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    if (c.status == 409 || c.status == 400) {
      EXPECT_EQ(reply.header("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_FALSE(reply.body.empty());
    }
    // Nothing but the hello reached the daemon.
    for (const std::string& frame : daemon_->frames()) {
      // An empty list passes too, which covers the cases where the daemon was never contacted.
      EXPECT_EQ(frame, R"({"type":"hello","role":"overlay"})");
    }
  }
}

}  // namespace
}  // namespace tovaro::server
