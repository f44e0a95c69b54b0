// Who may act: a phone's key guards its own profile on every route that acts on it, and host
// powers answer the host computer alone. Refusals change nothing and send nothing to the
// daemon; both are checked against the fake daemon's record.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>

#include "access.hpp"
#include "send_request.hpp"
#include "tovaro/protocol/types.hpp"
#include "tovaro/server/server.hpp"
#include "tovaro/testing/fake_daemon.hpp"
#include "tovaro/testing/http_client.hpp"
#include "tovaro/testing/log_capture.hpp"

namespace tovaro::server {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using tovaro::testing::FakeDaemon;
using tovaro::testing::party_json;
using tovaro::testing::Script;

// The ids stay text because the tests splice them into JSON bodies, URLs and expected daemon
// frames. save_p1 parses A when the server's state needs a real player id.
const std::string A = "aaaaaaaa-0000-4000-8000-000000000001";
const std::string B = "bbbbbbbb-0000-4000-8000-000000000002";
// Both keys are 41 characters long and differ only in "one" against "two", so a comparison can't
// tell them apart by length. They also contain '-' and '_', which a well-formed key may hold.
const std::string KEY = "phone-one-key_0123456789abcdefghijKLMNOPQ";
const std::string OTHER_KEY = "phone-two-key_0123456789abcdefghijKLMNOPQ";

// Ann (A) on seat 0, Bob (B) on seat 1, a finished game whose vote is open.
std::string party_with_vote() {
  // The closed vote is found by its exact text. If party_json ever writes that part differently,
  // find gives npos and replace throws std::out_of_range, so a test can't quietly run with the
  // vote closed.
  std::string party = party_json({{A, "Ann"}, {B, "Bob"}}, {{0, "local", A}, {1, "remote", B}});
  const std::string closed = R"("vote":{"positions":[]})";
  party.replace(party.find(closed), closed.size(), R"("vote":{"open":true,"positions":[]})");
  // substr(1) drops the party's opening brace, so the session becomes the first member of the same
  // JSON object instead of a second object in front of it.
  return R"({"active_session":{"id":"eeeeeeee-0000-4000-8000-000000000005","game":"jumpy",)"
         R"("phase":"finished"},)" +
         party.substr(1);
}

std::string bearer(const std::string& key) {
  return "Bearer " + key;
}

TEST(PhoneKeyHeader, WellFormedKeysAndTheReasonsForTheRest) {
  struct Case {
    // A vector, because the number of headers matters as well: none is fine, two are refused.
    std::vector<std::string> values;  // the Authorization headers sent
    // Empty in two situations that `malformed` tells apart: no header was sent, which is a valid
    // read of "no key", or the header could not be read.
    std::optional<std::string> key;   // what is read, when it is read
    bool malformed;
  };
  // The shortest and longest keys accepted. The rows with 21 and 129 characters sit one step
  // outside, so the pair of limits is checked from both sides.
  const std::string shortest(22, 'k');
  const std::string longest(128, 'k');
  for (const Case& c : {
           // Each refused row has its own reason: another scheme, a length just out of range,
           // characters outside the key alphabet ("+/" in a text of 28, so length is not the
           // cause), a space, a scheme without a key, and two headers even though they agree. The
           // lower-case "bearer" row shows that the scheme's case does not matter.
           Case{{}, std::nullopt, false},
           Case{{bearer(KEY)}, KEY, false},
           Case{{"bearer " + KEY}, KEY, false},
           Case{{bearer(shortest)}, shortest, false},
           Case{{bearer(longest)}, longest, false},
           Case{{"Basic dXNlcjpwYXNz"}, std::nullopt, true},
           Case{{bearer(std::string(21, 'k'))}, std::nullopt, true},
           Case{{bearer(std::string(129, 'k'))}, std::nullopt, true},
           Case{{bearer("abcdefghijklmnopqrstuvwxyz+/")}, std::nullopt, true},
           Case{{bearer("abcdefghijkl mnopqrstuvwxyz")}, std::nullopt, true},
           Case{{"Bearer"}, std::nullopt, true},
           Case{{bearer(KEY), bearer(KEY)}, std::nullopt, true},
       }) {
    SCOPED_TRACE(c.values.empty() ? "none" : c.values.front());
    Request request{http::verb::post, "/api/profiles", 11};
    // insert adds a header beside those already there. With set, the second value would replace
    // the first and the row with two headers would turn into a valid one.
    for (const auto& value : c.values) request.insert(http::field::authorization, value);
    auto read = read_phone_key(request);
    // ASSERT ends the test at a wrong outcome, so the branches below look only at the kind of
    // result the row expects.
    ASSERT_EQ(read.has_value(), !c.malformed);
    if (read) {
      EXPECT_EQ(*read, c.key);
    } else {
      // Only the presence of a reason is checked, so its wording can change without touching this
      // test.
      EXPECT_FALSE(read.error().empty());
    }
  }
}

// The shortened key is tried on either side: a comparison that stops at the end of one argument
// would accept a prefix in one of the two orders.
TEST(PhoneKeyHeader, KeysCompareWhole) {
  EXPECT_TRUE(same_key(KEY, KEY));
  EXPECT_FALSE(same_key(KEY, OTHER_KEY));
  EXPECT_FALSE(same_key(KEY, KEY.substr(0, KEY.size() - 1)));
  EXPECT_FALSE(same_key(KEY.substr(0, KEY.size() - 1), KEY));
  EXPECT_FALSE(same_key(KEY, ""));
}

TEST(HostRule, PeersOnThisComputerOnly) {
  struct Case {
    std::string address;
    bool host;
  };
  for (const Case& c : {
           Case{"127.0.0.1", true},
           Case{"127.3.4.5", true},
           Case{"::1", true},
           Case{"::ffff:127.0.0.1", true},
           Case{"::ffff:127.9.9.9", true},
           Case{"192.168.1.5", false},
           Case{"::ffff:192.168.1.5", false},
           Case{"fe80::1", false},
           Case{"10.0.0.2", false},
           Case{"0.0.0.0", false},
           Case{"::", false},
           Case{"::127.0.0.1", false},
       }) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(is_host_peer(asio::ip::make_address(c.address)), c.host);
  }
}

TEST(HostRule, TheServersOwnOriginAndHostNames) {
  struct Case {
    std::string text;
    bool origin;
    bool host;
  };
  for (const Case& c : {
           Case{"http://127.0.0.1:7913", true, false},
           Case{"http://localhost:7913", true, false},
           Case{"http://[::1]:7913", true, false},
           Case{"https://127.0.0.1:7913", false, false},
           Case{"http://127.0.0.1:7914", false, false},
           Case{"http://127.0.0.1", false, false},
           Case{"http://127.0.0.1:7913/", false, false},
           Case{"http://evil.example:7913", false, false},
           Case{"http://localhost.evil.example:7913", false, false},
           Case{"null", false, false},
           Case{"127.0.0.1:7913", false, true},
           Case{"localhost:7913", false, true},
           Case{"[::1]:7913", false, true},
           Case{"localhost", false, true},
           Case{"127.0.0.1:80", false, false},
           Case{"192.168.1.5:7913", false, false},
           Case{"evil.example:7913", false, false},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_own_origin(c.text, 7913), c.origin);
    EXPECT_EQ(is_own_host(c.text, 7913), c.host);
  }
}

// A server following the fake daemon, which plays Ann and Bob with an open vote.
class Access : public ::testing::Test {
 protected:
  // May be called again within one test. Each call gives a server with empty state and a fake
  // daemon with an empty record.
  void start(bool daemon_reachable = true) {
    // The old server goes before its daemon is replaced on the next line, so it never outlives the
    // daemon it was set up to follow.
    server_.reset();
    daemon_ = std::make_unique<FakeDaemon>(Script{}.await_type("hello").welcome(party_with_vote()));
    ServerConfig config;
    config.address = "127.0.0.1";
    // Port 0 lets the system pick a free port; send asks the running server which one it got.
    config.port = 0;
    config.threads = 2;
    config.root = std::filesystem::temp_directory_path();
    config.daemon_limits = {300ms, 300ms, 300ms};
    // In the unreachable case the address comes from a temporary FakeDaemon that is destroyed at
    // the end of this statement, so that daemon is no longer behind it. daemon_ still exists, and
    // its record can still be read.
    config.party.daemon_addr =
        daemon_reachable ? daemon_->address() : FakeDaemon(Script{}).address();
    auto started = start_server(std::move(config));
    ASSERT_TRUE(started) << started.error().message;
    server_.emplace(std::move(*started));
  }

  // Profile p1, bound to Ann; owned by KEY unless `owner` is empty.
  void save_p1(const std::string& owner) {
    // Writes the state directly instead of going through the routes, so the setup itself sends
    // nothing to the daemon and the frame counts in the tests start from zero.
    server_->state().with([&](ServerState& s) {
      s.save_profile({"p1", "Ann", "#ff5555", "", {}});
      if (!owner.empty()) s.claim_profile("p1", owner);
      s.bound_players.insert_or_assign("p1", protocol::PlayerId::parse(A)->uuid());
    });
  }

  // What a refusal must leave alone. The defaulted comparison covers the profile, its key and the
  // bound flag; the flag tells whether a player is bound, not which one.
  struct Snapshot {
    Profile profile;
    std::optional<std::string> key;
    bool bound;
    bool operator==(const Snapshot&) const = default;
  };
  Snapshot snapshot(const std::string& id) {
    // Everything is copied out inside the callback, so a snapshot keeps its values when the state
    // changes later. An unknown id gives a default Profile, no key and bound = false.
    return server_->state().with([&](ServerState& s) {
      auto profile = s.get_profile(id);
      auto key = s.profile_keys.find(id);
      return Snapshot{
          profile ? *profile : Profile{},
          key == s.profile_keys.end() ? std::nullopt : std::optional<std::string>(key->second),
          s.bound_players.contains(id)};
    });
  }

  tovaro::testing::HttpReply send(const std::string& method, const std::string& target,
                                  const std::string& body,
                                  std::vector<std::pair<std::string, std::string>> headers = {}) {
    return send_request(server_->port(), method, target, body, std::move(headers));
  }

  // Members are destroyed in reverse order, so declaring the daemon first makes it outlive the
  // server at the end of a test as well.
  std::unique_ptr<FakeDaemon> daemon_;
  std::optional<RunningServer> server_;
};

TEST_F(Access, EveryPerProfileRouteTakesOnlyItsOwnersKey) {
  struct Route {
    std::string method;
    std::string target;
    std::string body;
    unsigned allowed;  // the status when the request may act
  };
  // Name, color and games all differ from what save_p1 stores, so a refused save that wrote any of
  // them would show up in the snapshot.
  const std::string save = R"({"id":"p1","username":"Mallory","color":"#000000","avatar":"",)"
                           R"("owned_games":["stolen"]})";
  // "DAEMON" is a placeholder: the fake daemon's address is known only after start(), so the loop
  // fills it in for each request.
  const std::vector<Route> routes{
      {"POST", "/api/profiles", save, 200},
      {"POST", "/api/profiles/p1/buy", R"({"game_id":"stolen"})", 200},
      {"POST", "/api/profiles/p1/join", R"({"daemon_addr":"DAEMON"})", 200},
      {"POST", "/api/profiles/p1/vote", R"({"option":"skip"})", 204},
      {"POST", "/api/profiles/p1/leave", "", 204},
      {"GET", "/api/profiles/p1/admission", "", 204},
  };
  struct Caller {
    std::string name;
    std::string owner;  // the profile's key; empty: an open profile
    std::optional<std::string> authorization;
    unsigned status;  // 0: the route's own success
  };
  // An open profile accepts a request without a key; an owned one answers 403 to a missing or
  // foreign key. A header that can't be read is 400, not 403.
  const std::vector<Caller> callers{
      {"owned, its key", KEY, bearer(KEY), 0},
      {"owned, no key", KEY, std::nullopt, 403},
      {"owned, another phone's key", KEY, bearer(OTHER_KEY), 403},
      {"owned, malformed header", KEY, "Bearer short", 400},
      {"open, no key", "", std::nullopt, 0},
  };
  for (const Route& route : routes) {
    for (const Caller& caller : callers) {
      SCOPED_TRACE(route.target + " / " + caller.name);
      // Each of the 30 combinations gets a new server and daemon; otherwise a successful leave or
      // save would change what the next caller meets.
      start();
      save_p1(caller.owner);
      const Snapshot before = snapshot("p1");
      std::string body = route.body;
      if (auto at = body.find("DAEMON"); at != std::string::npos) {
        body.replace(at, 6, daemon_->address());
      }
      std::vector<std::pair<std::string, std::string>> headers;
      if (caller.authorization) headers.push_back({"Authorization", *caller.authorization});
      auto reply = send(route.method, route.target, body, headers);
      // For example, buying with the owner's key expects the route's 200, and voting with it
      // expects 204, while either one with another phone's key expects 403.
      const unsigned expected = caller.status == 0 ? route.allowed : caller.status;
      EXPECT_EQ(reply.status, expected) << reply.body;
      // The checks below hold for refusals only, as a successful request may change the profile
      // and talk to the daemon.
      if (caller.status == 0) continue;
      EXPECT_EQ(reply.header("Content-Type"), "text/plain; charset=utf-8");
      if (caller.status == 403) {
        EXPECT_EQ(reply.body, not_your_profile);
      }
      EXPECT_EQ(snapshot("p1"), before);
      // This relies on a freshly started server not having connected yet: a connection seen here
      // would come from the refused request.
      EXPECT_EQ(daemon_->connection_count(), 0u);
      EXPECT_TRUE(daemon_->frames().empty());
    }
  }
}

TEST_F(Access, AKeyedSaveTakesAnOpenProfileAndARestartedServerLetsThePhoneTakeItAgain) {
  // Created before start(), so the server's startup lines are captured too.
  tovaro::testing::LogCapture log("debug");
  start();
  const std::string body =
      R"({"id":"p9","username":"Ann","color":"#ff5555","avatar":"","owned_games":[]})";
  EXPECT_EQ(send("POST", "/api/profiles", body).status, 200u);  // open
  // The first save that carries a key claims the open profile. From then on the same body is
  // refused without that key.
  EXPECT_EQ(send("POST", "/api/profiles", body, {{"Authorization", bearer(KEY)}}).status, 200u);
  EXPECT_EQ(snapshot("p9").key, KEY);
  EXPECT_EQ(send("POST", "/api/profiles", body).status, 403u);
  EXPECT_EQ(send("POST", "/api/profiles", body, {{"Authorization", bearer(OTHER_KEY)}}).status,
            403u);
  // Listing and reading never show a key.
  EXPECT_EQ(send("GET", "/api/profiles", "").body.find(KEY), std::string::npos);
  EXPECT_EQ(send("GET", "/api/profiles/p9", "").body.find(KEY), std::string::npos);
  // Nor does any log line, at the most talkative level.
  EXPECT_GT(log.lines().size(), 0u);
  // A zero count would also hold for an empty capture, which is why the line above first requires
  // some log lines.
  EXPECT_EQ(log.count(KEY), 0u);

  start();  // a new server knows no profiles and no keys
  // Here one keyed save both creates the profile and claims it, with no open save before it.
  EXPECT_EQ(send("POST", "/api/profiles", body, {{"Authorization", bearer(KEY)}}).status, 200u);
  EXPECT_EQ(snapshot("p9").key, KEY);
}

TEST_F(Access, AJoinMayNotTakeAPlayerAnotherPhoneHolds) {
  start();
  save_p1(KEY);  // p1 holds Ann
  // p2 gets its own key and the requests below carry it, so they pass the ownership check and are
  // turned down only because p1 holds Ann.
  server_->state().with([&](ServerState& s) {
    s.save_profile({"p2", "Mallory", "#000000", "", {}});
    s.claim_profile("p2", OTHER_KEY);
  });
  // The two ways to ask for Ann: by her player id, and by seat 0, where she sits.
  for (const std::string& body : {R"({"daemon_addr":"DAEMON","claim":")" + A + R"("})",
                                  std::string(R"({"daemon_addr":"DAEMON","seat":0})")}) {
    SCOPED_TRACE(body);
    std::string request = body;
    request.replace(request.find("DAEMON"), 6, daemon_->address());
    auto reply =
        send("POST", "/api/profiles/p2/join", request, {{"Authorization", bearer(OTHER_KEY)}});
    // The refusal is a normal 200 reply whose body carries the status and the seat the player
    // already has.
    EXPECT_EQ(reply.status, 200u);
    EXPECT_NE(reply.body.find(R"("status":"already_signed_in")"), std::string::npos) << reply.body;
    EXPECT_NE(reply.body.find(R"("seat":0)"), std::string::npos) << reply.body;
  }
  // Only the server's own overlay connection may appear in the record. Any other frame would mean
  // that the join had reached the daemon.
  for (const std::string& frame : daemon_->frames()) {
    EXPECT_EQ(frame, R"({"type":"hello","role":"overlay"})");
  }
  EXPECT_FALSE(snapshot("p2").bound);
}

TEST_F(Access, TheHostRemovesAPlayerAndKeepsTheirPhoneOut) {
  start();
  save_p1(KEY);
  const std::string remove = "/api/host/players/" + A + "/remove";

  // A web page open in the host's browser cannot use the host routes.
  auto foreign = send("POST", remove, R"({"keep_out":true})", {{"Origin", "http://evil.example"}});
  EXPECT_EQ(foreign.status, 403u);
  EXPECT_EQ(send("GET", "/api/host/state", "", {{"Origin", "http://evil.example"}}).status, 403u);
  EXPECT_EQ(daemon_->connection_count(), 0u);
  EXPECT_TRUE(snapshot("p1").bound);

  auto state = send("GET", "/api/host/state", "");
  EXPECT_EQ(state.status, 200u);
  EXPECT_NE(state.body.find(R"("phone_players":[")" + A + R"("])"), std::string::npos)
      << state.body;

  // The origin has to name the port the system picked, so it is built only after start().
  const std::string own = "http://127.0.0.1:" + std::to_string(server_->port());
  EXPECT_EQ(send("POST", "/api/host/players/cccccccc-0000-4000-8000-000000000003/remove",
                 R"({"keep_out":false})", {{"Origin", own}})
                .status,
            404u);
  // Text that is no player id gets the same 404 as a well-formed id that is not in the party.
  EXPECT_EQ(send("POST", "/api/host/players/not-a-player/remove", R"({"keep_out":false})").status,
            404u);
  // The player exists here, so the answer is about the body: keep_out must be a boolean, and a
  // string gives 422.
  EXPECT_EQ(send("POST", remove, R"({"keep_out":"yes"})").status, 422u);
  auto removed = send("POST", remove, R"({"keep_out":true})", {{"Origin", own}});
  EXPECT_EQ(removed.status, 204u) << removed.body;
  // Waits, because the daemon may record the frame a moment after the HTTP reply arrives. With the
  // overlay hello first, the second frame has to be the leave, which also shows that the failed
  // removals above sent none.
  ASSERT_TRUE(daemon_->wait_for_frames(2, 3s));
  EXPECT_EQ(daemon_->frames().back(), R"({"type":"leave_party","player_id":")" + A + R"("})");
  EXPECT_FALSE(snapshot("p1").bound);

  // The owner's key is sent so that the 403 can't come from the ownership check; comparing the
  // body with kept_out_text confirms the reason.
  const std::vector<std::pair<std::string, std::string>> own_key{{"Authorization", bearer(KEY)}};
  auto join = send("POST", "/api/profiles/p1/join",
                   R"({"daemon_addr":")" + daemon_->address() + R"("})", own_key);
  EXPECT_EQ(join.status, 403u);
  EXPECT_EQ(join.body, kept_out_text);
  auto admission = send("GET", "/api/profiles/p1/admission", "", own_key);
  EXPECT_EQ(admission.status, 403u);
  EXPECT_EQ(admission.body, kept_out_text);
  EXPECT_EQ(daemon_->frames().size(), 2u);  // the watch's hello and the leave, nothing more
}

TEST_F(Access, HostRemovalWithTheDaemonUnreachableIs502) {
  start(/*daemon_reachable=*/false);
  save_p1(KEY);
  EXPECT_EQ(send("POST", "/api/host/players/" + A + "/remove", R"({"keep_out":true})").status,
            502u);
  // A removal that could not reach the daemon takes no effect at all: Ann stays bound, and the
  // admission check still answers 204 although keep_out was asked for.
  EXPECT_TRUE(snapshot("p1").bound);
  EXPECT_EQ(send("GET", "/api/profiles/p1/admission", "", {{"Authorization", bearer(KEY)}}).status,
            204u);
}

TEST_F(Access, TheHostPageAnswersTheHostComputer) {
  start();
  auto page = send("GET", "/host", "");
  EXPECT_EQ(page.status, 200u);
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("<html"), std::string::npos);
}

#if defined(__linux__)
// The host routes from a peer that is not this computer: inside a network namespace of its
// own, a child process makes a veth pair (192.0.2.1 and 192.0.2.2), serves on every address
// and calls from 192.0.2.2. Needs root and `ip`; skipped with the reason elsewhere.
unsigned status_from(const std::string& address, const std::string& to, std::uint16_t port,
                     const std::string& method, const std::string& target,
                     const std::string& body) {
  namespace beast = boost::beast;
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  const auto from = asio::ip::make_address(address);
  socket.open(from.is_v4() ? asio::ip::tcp::v4() : asio::ip::tcp::v6());
  // Binding before connecting fixes the address the server sees as its peer; port 0 leaves the
  // local port to the system.
  socket.bind({from, 0});
  socket.connect({asio::ip::make_address(to), port});
  http::request<http::string_body> request{http::string_to_verb(method), target, 11};
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  if (!body.empty()) request.set(http::field::content_type, "application/json");
  request.body() = body;
  request.prepare_payload();
  http::write(socket, request);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(socket, buffer, response);
  return response.result_int();
}

TEST_F(Access, HostRoutesRefuseAPeerOnAnotherAddress) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a network namespace needs root";
  if (std::system("command -v ip >/dev/null 2>&1") != 0) GTEST_SKIP() << "`ip` is not installed";
  // fork copies only the calling thread, so a server with threads of its own must not be running
  // in the fixture at that point.
  server_.reset();
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // Stays 10 when unshare or one of the ip commands fails, which the parent reports as a skip
    // instead of a failure.
    int code = 10;
    // unshare moves only this child into the new namespace, and the commands it starts inherit it,
    // so the machine's own network is untouched. Loopback starts out down in a new namespace and
    // must be brought up for the last call below.
    if (::unshare(CLONE_NEWNET) == 0 &&
        std::system("ip link set lo up && ip link add tovaro0 type veth peer name tovaro1 && "
                    "ip addr add 192.0.2.1/24 dev tovaro0 && ip addr add 192.0.2.2/24 dev tovaro1 "
                    "&& ip link set tovaro0 up && ip link set tovaro1 up") == 0) {
      ServerConfig config;
      config.address = "0.0.0.0";
      config.port = 0;
      config.threads = 1;
      config.root = std::filesystem::temp_directory_path();
      auto started = start_server(std::move(config));
      // The network is ready by now, so a server that does not start is a real failure and gets
      // its own code.
      code = 11;
      if (started) {
        const std::uint16_t port = started->port();
        const std::string remove = "/api/host/players/aaaaaaaa-0000-4000-8000-000000000001/remove";
        // Each check sets its own bit, so one exit code can report several failures: state and
        // remove both answering gives 2 + 4 = 6.
        code = 0;
        if (status_from("192.0.2.2", "192.0.2.1", port, "GET", "/host", "") != 403) code |= 1;
        if (status_from("192.0.2.2", "192.0.2.1", port, "GET", "/api/host/state", "") != 403)
          code |= 2;
        if (status_from("192.0.2.2", "192.0.2.1", port, "POST", remove, R"({"keep_out":true})") !=
            403) {
          code |= 4;
        }
        // The counterpart to the refusals: the same server must still serve its own computer, so
        // the 403s can't come from a server that refuses everyone.
        if (status_from("127.0.0.1", "127.0.0.1", port, "GET", "/host", "") != 200) code |= 8;
      }
    }
    // Ends the child without exit handlers or static destructors, and keeps it from returning into
    // the test runner, where it would go on running tests as a second copy.
    std::_Exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit code to read, so that case fails here first.
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 10) GTEST_SKIP() << "no network namespace could be made here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: /host, 2: state, 4: remove answered another peer; "
                                       "8: /host refused the host; 11: no server";
}
#endif

}  // namespace
}  // namespace tovaro::server
