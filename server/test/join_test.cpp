// The join bridge against a scripted fake daemon, through the real server over HTTP.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdio>
#include <optional>
#include <thread>

#include "site_server.hpp"
#include "tovaro/logging/log.hpp"
#include "tovaro/protocol/types.hpp"
#include "tovaro/server/server.hpp"
#include "tovaro/testing/fake_daemon.hpp"
#include "tovaro/testing/http_client.hpp"
#include "tovaro/testing/log_capture.hpp"

namespace tovaro::server::test {
namespace {

using namespace std::chrono_literals;
using tovaro::testing::ConnectionEnd;
using tovaro::testing::FakeDaemon;
using tovaro::testing::FakePlayer;
using tovaro::testing::FakeSeat;
using tovaro::testing::LogCapture;
using tovaro::testing::party_json;
using tovaro::testing::Script;

// A and B are in the party the fake daemon welcomes with, and NEW shows up only in a later
// snapshot. GONE is missing from that party, so it stands for a player who has left or for one
// another phone adds. They must stay valid ids, because bind() parses them.
const std::string A = "aaaaaaaa-0000-4000-8000-000000000001";
const std::string B = "bbbbbbbb-0000-4000-8000-000000000002";
const std::string NEW = "cccccccc-0000-4000-8000-000000000003";
const std::string GONE = "dddddddd-0000-4000-8000-000000000004";

// Frames are compared as exact text, so the order of the keys in this and the next constant
// matters as much as their values.
const std::string kHello = R"({"type":"hello","role":"overlay"})";
// The avatar is the profile's stored text {"v":1} sent as a JSON string, hence the escaped quotes.
// A profile that owns no games sends no "library" key at all.
const std::string kJoinParty =
    R"({"type":"join_party","name":"Ada","color":"#ff5555","avatar":"{\"v\":1}"})";

// Seat 0: A (local), 1: ai, 2: B (remote), 3: empty.
const std::vector<FakeSeat> kSeats = {
    {0, "local", A}, {1, "ai", ""}, {2, "remote", B}, {3, "empty", ""}};
// Built at start-up from A, B and kSeats, which must stay defined above: globals of one file are
// initialised in order of definition.
const std::string kParty = party_json({{A, "Ann"}, {B, "Bob"}}, kSeats);
// NEW stands between A and B on purpose. A join that simply took the last player would answer B,
// so NEW can only be found by comparing with the players of the welcome.
const std::string kPartyWithNew = party_json({{A, "Ann"}, {NEW, "Ada"}, {B, "Bob"}}, kSeats);

// A daemon that welcomes and, after join_party, lists the new player.
Script welcoming_daemon() {
  // The steps run in order: the party goes out only after hello, and the list with NEW only after
  // join_party, so the join sees the party without NEW first.
  return Script{}
      .await_type("hello")
      .welcome(kParty)
      .await_type("join_party")
      .party_state(kPartyWithNew);
}

// The reply to a join that claimed nobody. Both arguments are pasted in as raw JSON: player_id is
// either null or an id already in quotes, and owned is the inside of the array, such as
// "jumpy","moss-golf".
std::string joined(std::string_view player_id, std::string_view owned = "") {
  return R"({"claimed":null,"owned_games":[)" + std::string(owned) +
         R"(],"player":"Ada","player_id":)" + std::string(player_id) +
         R"(,"seat":null,"status":"joined"})";
}

// The reply to a claim, where claimed and player_id name the same player. The id gets its quotes
// here, while seat is raw JSON: null, or a number such as 2 when the join named a seat.
std::string claimed(const std::string& id, std::string_view seat = "null") {
  return R"({"claimed":")" + id + R"(","owned_games":[],"player":"Ada","player_id":")" + id +
         R"(","seat":)" + std::string(seat) + R"(,"status":"claimed"})";
}

std::string quoted(const std::string& id) {
  return "\"" + id + "\"";
}

// The join's limits in these tests (2 s each in the program), and what the timings are held
// to: a reply that waits a limit comes after it, and within the three limits a join may take
// in all (with room for a loaded machine: one case copies and sends a 16 MB face); a reply
// that waits for nothing comes well before a limit.
constexpr auto kLimit = 600ms;
// 590 ms, a little under the limit so that a timer's rounding does not fail a reply that did wait.
constexpr auto kWaitedALimit = kLimit - 10ms;
// 3 * 600 + 1500 = 3300 ms.
constexpr auto kWithinALimit = 3 * kLimit + 1500ms;
// 550 ms, below kWaitedALimit, so no reply can pass as both immediate and delayed.
constexpr auto kAtOnce = kLimit - 50ms;

// Runs a real server in the test's process and reaches it two ways: join() and join_at() go over
// HTTP as a phone would, while save(), bind(), unbind() and bound() work on the server's state
// directly, to set up a case or check what it left behind. Each test starts with a fresh server,
// profile p1 and no bound player.
class Join : public ::testing::Test {
 protected:
  // Starts without a configured daemon address, so most tests name the daemon in the join body. A
  // test that needs the configured one stops this server and starts another.
  void SetUp() override { start(); }

  // A server that takes `daemon_addr`, when given, as the daemon's address; with profile p1.
  void start(std::optional<std::string> daemon_addr = std::nullopt) {
    ServerConfig config;
    config.address = "127.0.0.1";
    // Port 0 lets the system pick a free one; port() tells which.
    config.port = 0;
    config.root = root_.path();
    // With a single worker, a join that blocked it would hold up the whole server.
    config.threads = 1;
    config.daemon_limits = {kLimit, kLimit, kLimit};
    if (daemon_addr) config.party.daemon_addr = *daemon_addr;
    auto started = start_server(std::move(config));
    // On failure this returns with server_ still empty, and the other helpers need a running
    // server.
    ASSERT_TRUE(started) << started.error().message;
    server_.emplace(std::move(*started));
    save({"p1", "Ada", "#ff5555", R"({"v":1})", {}});
  }

  // Saving under an id that exists replaces that profile, which lets a test give p1 a library
  // after start() has stored it without one.
  void save(Profile profile) {
    server_->state().with([&](ServerState& s) { s.save_profile(std::move(profile)); });
  }
  // Makes `player` the one the profile holds, replacing any earlier binding, so a loop can call it
  // on every turn. The text must be a valid player id, as the parsed result is used unchecked.
  void bind(const std::string& profile, const std::string& player) {
    server_->state().with([&](ServerState& s) {
      s.bound_players.insert_or_assign(profile, protocol::PlayerId::parse(player)->uuid());
    });
  }
  // Does nothing when the profile holds no player.
  void unbind(const std::string& profile) {
    server_->state().with([&](ServerState& s) { s.bound_players.erase(profile); });
  }
  // The player the profile holds, as text to compare with A, B or NEW; none when it holds nobody.
  // The lambda spells out its return type because its two returns differ in type.
  std::optional<std::string> bound(const std::string& profile) {
    return server_->state().with([&](ServerState& s) -> std::optional<std::string> {
      auto it = s.bound_players.find(profile);
      if (it == s.bound_players.end()) return std::nullopt;
      return protocol::to_string(it->second);
    });
  }

  // Posts a join and waits for the whole reply. When no reply comes, the test is marked as failed
  // and an empty one is returned, so that the caller's checks can still run.
  tovaro::testing::HttpReply join(const std::string& body, const std::string& profile = "p1") {
    auto reply = tovaro::testing::HttpClient(server_->port())
                     .post_json("/api/profiles/" + profile + "/join", body);
    EXPECT_TRUE(reply) << reply.error();
    return reply ? *reply : tovaro::testing::HttpReply{};
  }
  // `fields` is pasted in right after the address and so must begin with a comma: ,"seat":3 gives
  // {"daemon_addr":"...","seat":3}.
  tovaro::testing::HttpReply join_at(const FakeDaemon& daemon, const std::string& fields = "") {
    return join(R"({"daemon_addr":")" + daemon.address() + "\"" + fields + "}");
  }

  std::uint16_t port() const { return server_->port(); }
  // Destroys the server along with any join still waiting in it. Until start() is called again,
  // the helpers above have no server to work on.
  void stop_server() { server_.reset(); }

 private:
  // Declared before server_ so that it is destroyed after it: the server's directory outlives the
  // server.
  TempRoot root_;
  std::optional<RunningServer> server_;
};

// The frames can be read as soon as the reply is in, since the daemon lists NEW only after it has
// received join_party.
TEST_F(Join, PlainJoinSendsHelloThenJoinPartyAndBindsTheNewPlayer) {
  struct Case {
    std::vector<std::string> owned;
    std::string join_party;
    std::string owned_json;
  };
  // The first turn leaves p1 bound to NEW. The second joins all the same, because the welcome's
  // party does not contain NEW.
  for (const Case& c : {
           Case{{}, kJoinParty, ""},
           Case{{"jumpy", "moss-golf"},
                R"({"type":"join_party","name":"Ada","color":"#ff5555","avatar":"{\"v\":1}",)"
                R"("library":["jumpy","moss-golf"]})",
                R"("jumpy","moss-golf")"},
       }) {
    save({"p1", "Ada", "#ff5555", R"({"v":1})", c.owned});
    FakeDaemon daemon(welcoming_daemon());
    auto reply = join_at(daemon);
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.header("content-type"), "application/json");
    EXPECT_EQ(reply.body, joined(quoted(NEW), c.owned_json));
    EXPECT_EQ(daemon.frames(), (std::vector<std::string>{kHello, c.join_party}));
    EXPECT_EQ(daemon.handshake_paths(), std::vector<std::string>{"/"});
    EXPECT_EQ(bound("p1"), NEW);
    ASSERT_TRUE(daemon.wait_for_end(0, 2s));
    // A join that went through ends with a proper close; the refusals further down just drop the
    // connection.
    EXPECT_EQ(daemon.connection_end(0), ConnectionEnd::close_frame);
  }
}

// The address is fixed when the server starts, and the daemon's port is known only once the daemon
// exists. So the daemon comes first, and the server is replaced by one that is told its address.
TEST_F(Join, BodyOfEmptyObjectUsesTheConfiguredAddress) {
  std::string gone;
  {
    FakeDaemon daemon(welcoming_daemon());
    stop_server();
    start(daemon.address());
    EXPECT_EQ(join("{}").status, 200u);
    EXPECT_EQ(daemon.frames(), (std::vector<std::string>{kHello, kJoinParty}));
    gone = daemon.address();
  }
  // Nothing listens there any more: the join tries it and answers 502.
  stop_server();
  start(gone);
  // Begun after start(), so that the single line expected below cannot be one from the server's
  // start-up.
  LogCapture log("tovaro_server=info");
  auto reply = join("{}");
  EXPECT_EQ(reply.status, 502u);
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Failed to connect to Tovaro daemon at ws://" + gone + ": "),
            std::string::npos);
}

// The welcome comes at once, so the one limit waited out here is that for the new player. The
// phone still gets a normal reply, but nobody is bound, as the player's id never became known.
TEST_F(Join, NoPartyStateAnswersJoinedWithoutPlayerAfterTheLimit) {
  FakeDaemon daemon(Script{}.await_type("hello").welcome(kParty));
  auto start = std::chrono::steady_clock::now();
  auto reply = join_at(daemon);
  EXPECT_GE(std::chrono::steady_clock::now() - start, kWaitedALimit);
  EXPECT_EQ(reply.body, joined("null"));
  EXPECT_EQ(daemon.frames(), (std::vector<std::string>{kHello, kJoinParty}));
  EXPECT_EQ(bound("p1"), std::nullopt);
}

// A player counts as ours only when absent from the welcome and carrying the name that was sent.
// Ann and Bob fail the first test and Zed the second, which leaves NEW in the third snapshot.
TEST_F(Join, SkipsSnapshotsWithoutANewPlayerOfTheNameItSent) {
  // Known players only, then a new player with another name (another phone's join), then ours.
  FakeDaemon daemon(
      Script{}
          .await_type("hello")
          .welcome(kParty)
          .await_type("join_party")
          .party_state(kParty)
          .party_state(party_json({{A, "Ann"}, {GONE, "Zed"}, {B, "Bob"}}, kSeats))
          .party_state(party_json({{A, "Ann"}, {GONE, "Zed"}, {NEW, "Ada"}}, kSeats)));
  EXPECT_EQ(join_at(daemon).body, joined(quoted(NEW)));
  EXPECT_EQ(bound("p1"), NEW);
}

// Before the real welcome come broken JSON, a binary frame, messages of other types and a welcome
// with protocol version -1. If one of them ended the wait, the join would go on without a known
// party and answer a null player_id instead of NEW.
TEST_F(Join, PassesOverFramesThatAreNotTheAwaitedMessage) {
  FakeDaemon daemon(Script{}
                        .await_type("hello")
                        .send("not json")
                        .send_binary("\x01\x02")
                        .send(R"({"type":"error","message":"busy"})")
                        .send(R"({"type":"hello","role":"overlay"})")
                        .party_state(kParty)
                        .send(R"({"type":"welcome","protocol_version":-1,"party":)" + kParty + "}")
                        .welcome(kParty)
                        .await_type("join_party")
                        .send(R"({"type":"lobby_focus","active":true})")
                        .welcome(kPartyWithNew)
                        .party_state(kPartyWithNew));
  EXPECT_EQ(join_at(daemon).body, joined(quoted(NEW)));
}

TEST_F(Join, NoWelcomeSendsJoinPartyButBindsNobody) {
  // The party_state that follows would list a player, but without a welcome the bridge
  // cannot tell whether that player is new.
  FakeDaemon daemon(Script{}.await_type("join_party").party_state(kPartyWithNew));
  // Seat 3 is empty in kSeats and would be refused after a welcome. Without one there is nothing
  // to check it against, so it is only echoed in the reply.
  auto reply = join_at(daemon, R"(,"seat":3)");
  EXPECT_EQ(reply.body, R"({"claimed":null,"owned_games":[],"player":"Ada","player_id":null,)"
                        R"("seat":3,"status":"joined"})");
  ASSERT_TRUE(daemon.wait_for_frames(2, 2s));  // the reply does not wait for the daemon
  EXPECT_EQ(daemon.frames(), (std::vector<std::string>{kHello, kJoinParty}));
  EXPECT_EQ(bound("p1"), std::nullopt);
}

// A lost connection must end both waits, for the welcome and for the new player. The reply is the
// same as with a silent daemon, but comes within 550 ms.
TEST_F(Join, DaemonLeavingAfterTheHandshakeEndsTheWaitsAtOnce) {
  FakeDaemon daemon(Script{}.drop());
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(join_at(daemon).body, joined("null"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, kAtOnce);
}

// Whatever the daemon does, a join answers within its limits: one to open the connection,
// one for the welcome, one for the new player, one for each send.
TEST_F(Join, AnswersWithinItsLimitsWhateverTheDaemonDoes) {
  // A face painted in full with a long library comes to about 9 KB; the large one fills the
  // socket buffers of a daemon that stops reading.
  save({"nine-kb", "Ada", "#ff5555", std::string(9 * 1024, 'f'), {}});
  save({"large", "Ada", "#ff5555", std::string(16 * 1024 * 1024, 'f'), {}});
  const std::string claim_b = R"(,"claim":")" + B + "\"";
  // The last two fields have defaults, so most cases leave them out: frames 0 skips the check of
  // what the daemon received, and the profile is p1.
  struct Case {
    std::string what;
    Script script;
    std::string fields;  // added to the join body
    std::string reply;
    bool waits_a_limit;      // the reply comes after one limit, else at once
    std::size_t frames = 0;  // text frames the daemon must have received, when not 0
    std::string profile = "p1";
  };
  std::vector<Case> cases;
  // Two frames are hello and join_party. The wait for the welcome is the only one, since without a
  // known party there is no use in waiting for a new player.
  cases.push_back({"silent, plain join", Script{}, "", joined("null"), true, 2});
  // Four frames are hello and the three updates of a claim, which are sent even though no welcome
  // confirmed that B is there.
  cases.push_back({"silent, claim", Script{}, claim_b, claimed(B), true, 4});
  cases.push_back({"welcome, then silent", Script{}.await_type("hello").welcome(kParty), "",
                   joined("null"), true, 2});
  cases.push_back({"closes after the handshake", Script{}.close(), claim_b, claimed(B), false});
  cases.push_back(
      {"closes after hello", Script{}.await_type("hello").close(), "", joined("null"), false});
  cases.push_back({"closes after join_party",
                   Script{}.await_type("hello").welcome(kParty).await_type("join_party").close(),
                   "", joined("null"), false});
  cases.push_back({"drops after the welcome", Script{}.await_type("hello").welcome(kParty).drop(),
                   "", joined("null"), false});
  cases.push_back(
      {"resets after hello", Script{}.await_type("hello").reset(), "", joined("null"), false});
  cases.push_back({"resets after the welcome", Script{}.await_type("hello").welcome(kParty).reset(),
                   claim_b, claimed(B), false});
  cases.push_back({"garbage, then silent",
                   Script{}.send("garbage{").send(R"({"type":)").send_binary("\xff\x00\x01"),
                   claim_b, claimed(B), true, 4});
  // The text is a valid welcome, but it does not count in a binary frame, so the limit runs out as
  // with a silent daemon.
  cases.push_back({"the welcome in a binary frame",
                   Script{}.await_type("hello").send_binary(tovaro::testing::welcome_text(kParty)),
                   "", joined("null"), true, 2});
  // A claim waits for nothing once the welcome is in, as it already knows its player; hence the
  // immediate reply.
  cases.push_back({"a 9 KB profile claimed", Script{}.await_type("hello").welcome(kParty), claim_b,
                   claimed(B), false, 4, "nine-kb"});
  // The welcome is sent without awaiting hello, and the daemon then stops reading, so the 16 MB
  // avatar cannot be sent in full. The limit on the send ends that wait, and the phone still gets
  // its claimed reply.
  cases.push_back({"stops reading", Script{}.welcome(kParty).stop_reading_after(1), claim_b,
                   claimed(B), true, 0, "large"});

  // Not const, because each case's script is moved into its daemon.
  for (Case& c : cases) {
    FakeDaemon daemon(std::move(c.script));
    const auto start = std::chrono::steady_clock::now();
    auto reply = join(R"({"daemon_addr":")" + daemon.address() + "\"" + c.fields + "}", c.profile);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(reply.status, 200u) << c.what;
    EXPECT_EQ(reply.body, c.reply) << c.what;
    if (c.waits_a_limit) {
      EXPECT_GE(took, kWaitedALimit) << c.what;
      EXPECT_LT(took, kWithinALimit) << c.what;
    } else {
      EXPECT_LT(took, kAtOnce) << c.what;
    }
    // The reply may reach the phone before the daemon has read the last frames, so they are waited
    // for before they are counted.
    if (c.frames > 0) {
      EXPECT_TRUE(daemon.wait_for_frames(c.frames, 2s)) << c.what;
      EXPECT_EQ(daemon.frames().size(), c.frames) << c.what;
      EXPECT_EQ(daemon.frames().front(), kHello) << c.what;
    }
    // The avatar must arrive whole, all 9,216 characters of it, as the last of the four frames.
    if (c.profile == "nine-kb") {
      EXPECT_EQ(daemon.frames().back(), R"({"type":"set_player_avatar","player_id":")" + B +
                                            R"(","avatar":")" + std::string(9 * 1024, 'f') + "\"}");
    }
  }
}

// A daemon that is silent before the handshake completes gives a 502, while one silent after it
// still gives a 200. The claim of B must not bind anyone here.
TEST_F(Join, DaemonThatNeverAnswersTheHandshakeIs502AfterTheOpenLimit) {
  // Accepts TCP connections (the kernel does, from the backlog) and never says a word.
  boost::asio::io_context ioc;
  // The listening socket is never accepted from and its io_context never runs, so a connection
  // opens but its handshake gets no answer.
  boost::asio::ip::tcp::acceptor mute(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const std::string address = "127.0.0.1:" + std::to_string(mute.local_endpoint().port());
  LogCapture log;
  const auto start = std::chrono::steady_clock::now();
  auto reply = join(R"({"daemon_addr":")" + address + R"(","claim":")" + B + "\"}");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(reply.status, 502u);
  EXPECT_GE(took, kWaitedALimit);
  EXPECT_LT(took, kWithinALimit);
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Failed to connect to Tovaro daemon at ws://" + address + ": "),
            std::string::npos)
      << lines[0];
  EXPECT_EQ(bound("p1"), std::nullopt);
}

TEST_F(Join, StoppingTheServerMidWaitLetsGoOfTheDaemonConnection) {
  FakeDaemon daemon(Script{});  // says nothing: the join waits for the welcome
  std::thread phone([&] {
    auto reply = tovaro::testing::HttpClient(port()).post_json(
        "/api/profiles/p1/join", R"({"daemon_addr":")" + daemon.address() + "\"}");
    // The phone may get no reply at all or an error, but not a successful join.
    EXPECT_FALSE(reply && reply->status == 200u);
  });
  // Once hello has arrived, the phone's thread is past its call to port() and the join is under
  // way. Stopping the server earlier could take it away while that thread still reads the port.
  ASSERT_TRUE(daemon.wait_for_frames(1, 2s));
  stop_server();
  // The waiting join was freed with the server, and its connection with it.
  EXPECT_TRUE(daemon.wait_for_end(0, 1s));
  EXPECT_EQ(daemon.connection_end(0), ConnectionEnd::dropped);
  phone.join();
}

// The three updates replace join_party: B is already in the party and only takes on the profile's
// name, colour and avatar. The reply waits for no answer to them, so the test waits for the frames
// itself.
TEST_F(Join, ClaimUpdatesThatPlayerWithThreeMessagesInOrder) {
  FakeDaemon daemon(Script{}.await_type("hello").welcome(kParty));
  auto reply = join_at(daemon, R"(,"claim":")" + B + "\"");
  EXPECT_EQ(reply.body, claimed(B));
  ASSERT_TRUE(daemon.wait_for_frames(4, 2s));
  EXPECT_EQ(
      daemon.frames(),
      (std::vector<std::string>{
          kHello, R"({"type":"rename_player","player_id":")" + B + R"(","name":"Ada"})",
          R"({"type":"set_player_color","player_id":")" + B + R"(","color":"#ff5555"})",
          R"({"type":"set_player_avatar","player_id":")" + B + R"(","avatar":"{\"v\":1}"})"}));
  EXPECT_EQ(bound("p1"), B);
  ASSERT_TRUE(daemon.wait_for_end(0, 2s));
  EXPECT_EQ(daemon.connection_end(0), ConnectionEnd::close_frame);
}

// Holding a player blocks a claim only if that player is someone else and still in the party. B is
// the target itself and GONE is not in kParty, so both claims pass and leave p1 bound to B.
TEST_F(Join, ClaimGoesAheadWhenTheHeldPlayerIsTheTargetOrHasLeft) {
  for (const std::string& held : {B, GONE}) {
    bind("p1", held);
    FakeDaemon daemon(Script{}.await_type("hello").welcome(kParty));
    EXPECT_EQ(join_at(daemon, R"(,"claim":")" + B + "\"").body, claimed(B)) << held;
    EXPECT_EQ(bound("p1"), B);
  }
}

TEST_F(Join, RefusesASecondPlayerWhileTheHeldOneIsInTheParty) {
  struct Case {
    std::vector<FakeSeat> seats;
    std::string seat_json;
  };
  // In the first case B sits on seat 2, and the reply says so. In the second B is in the party but
  // on no seat, which still refuses the claim, with a null seat.
  for (const Case& c : {Case{kSeats, "2"}, Case{{{0, "local", A}}, "null"}}) {
    bind("p1", B);
    FakeDaemon daemon(
        Script{}.await_type("hello").welcome(party_json({{A, "Ann"}, {B, "Bob"}}, c.seats)));
    LogCapture log("tovaro_server=info");
    auto reply = join_at(daemon, R"(,"claim":")" + A + "\"");
    EXPECT_EQ(reply.body, R"({"message":"You're already signed in on another character. )"
                          R"(Leave that one first, or use a different phone.","player_id":")" +
                              B + R"(","seat":)" + c.seat_json +
                              R"(,"status":"already_signed_in"})");
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("refusing a second seat for one profile"), std::string::npos);
    EXPECT_NE(lines[0].find("held=PlayerId(" + B + ")"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("want=PlayerId(" + A + ")"), std::string::npos) << lines[0];
    // Once the connection has ended, no more frames can come, so the list below is final: hello
    // alone, with nothing changed in the party.
    ASSERT_TRUE(daemon.wait_for_end(0, 2s));
    EXPECT_EQ(daemon.connection_end(0), ConnectionEnd::dropped);
    EXPECT_EQ(daemon.frames(), std::vector<std::string>{kHello});
    EXPECT_EQ(bound("p1"), B);
  }
}

// The claim of B would succeed by itself. With a seat given, the seat decides, and a seat with no
// player on it ends the join before any update is sent.
TEST_F(Join, SeatWithoutAPlayerIsNoSuchSeatEvenWithAClaim) {
  for (int seat : {1, 3, 9}) {  // ai, empty, missing
    FakeDaemon daemon(Script{}.await_type("hello").welcome(kParty));
    LogCapture log("tovaro_server=info");
    auto reply = join_at(daemon, R"(,"claim":")" + B + R"(","seat":)" + std::to_string(seat));
    EXPECT_EQ(reply.body, R"({"message":"Nobody is on that seat any more — stand on the pad )"
                          R"(and scan again.","seat":)" +
                              std::to_string(seat) + R"(,"status":"no_such_seat"})");
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("claim for a seat nobody is sitting in"), std::string::npos);
    EXPECT_NE(lines[0].find("seat=" + std::to_string(seat)), std::string::npos);
    ASSERT_TRUE(daemon.wait_for_end(0, 2s));
    EXPECT_EQ(daemon.connection_end(0), ConnectionEnd::dropped);
    EXPECT_EQ(daemon.frames(), std::vector<std::string>{kHello});
    EXPECT_EQ(bound("p1"), std::nullopt);
  }
}

// Seat 2 holds B while the claim names A. The reply, the first update after hello and the binding
// must all be B's.
TEST_F(Join, SeatWinsOverClaim) {
  FakeDaemon daemon(Script{}.await_type("hello").welcome(kParty));
  EXPECT_EQ(join_at(daemon, R"(,"claim":")" + A + R"(","seat":2)").body, claimed(B, "2"));
  ASSERT_TRUE(daemon.wait_for_frames(2, 2s));
  EXPECT_NE(daemon.frames()[1].find(B), std::string::npos);
  EXPECT_EQ(bound("p1"), B);
}

TEST_F(Join, ClaimForAPlayerWhoLeftGoesToTheProfilesPlayerOrANewOne) {
  // The party restarted: the page still sends the player it was bound to (GONE), and the
  // party now holds A only.
  struct Case {
    std::optional<std::string> held;
    std::string reply;
    std::vector<std::string> frames;
    std::string bound;
  };
  // What the daemon receives when the profile's own player A is updated in place of the claimed
  // one, who has left.
  const std::vector<std::string> updates_of_a = {
      kHello, R"({"type":"rename_player","player_id":")" + A + R"(","name":"Ada"})",
      R"({"type":"set_player_color","player_id":")" + A + R"(","color":"#ff5555"})",
      R"({"type":"set_player_avatar","player_id":")" + A + R"(","avatar":"{\"v\":1}"})"};
  for (const Case& c : {
           // The profile's own player is still in the party: that one is updated.
           Case{A, claimed(A), updates_of_a, A},
           // Nobody of the profile's is in the party: it joins as a new player.
           Case{std::nullopt, joined(quoted(NEW)), {kHello, kJoinParty}, NEW},
           Case{GONE, joined(quoted(NEW)), {kHello, kJoinParty}, NEW},
       }) {
    // One script serves all the cases. When A is updated no join_party is sent, so the daemon
    // never gets to its last step.
    FakeDaemon daemon(Script{}
                          .await_type("hello")
                          .welcome(party_json({{A, "Ann"}}, {{0, "local", A}}))
                          .await_type("join_party")
                          .party_state(party_json({{A, "Ann"}, {NEW, "Ada"}})));
    // The turn before leaves p1 bound. Without this, the case that holds nobody would still hold A
    // from the first turn and update A instead of joining anew.
    unbind("p1");
    if (c.held) bind("p1", *c.held);
    const std::string held = c.held.value_or("none");
    EXPECT_EQ(join_at(daemon, R"(,"claim":")" + GONE + "\"").body, c.reply) << held;
    ASSERT_TRUE(daemon.wait_for_frames(c.frames.size(), 2s)) << held;
    EXPECT_EQ(daemon.frames(), c.frames) << held;
    EXPECT_EQ(bound("p1"), c.bound) << held;
  }
}

TEST_F(Join, ClosedPortAnswers502WithOneErrorLine) {
  boost::asio::io_context ioc;
  // Listening on port 0 yields a port that was free; closing it again leaves an address where a
  // connection is refused at once.
  boost::asio::ip::tcp::acceptor probe(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const std::string address = "127.0.0.1:" + std::to_string(probe.local_endpoint().port());
  probe.close();

  LogCapture log("tovaro_server=info");
  auto reply = join(R"({"daemon_addr":")" + address + "\"}");
  EXPECT_EQ(reply.status, 502u);
  // The phone gets only the status, with no body or content type. The reason is told in the log
  // line alone.
  EXPECT_EQ(reply.body, "");
  EXPECT_EQ(reply.header("content-type"), std::nullopt);
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("ERROR"), std::string::npos);
  EXPECT_NE(lines[0].find("Failed to connect to Tovaro daemon at ws://" + address + ": "),
            std::string::npos)
      << lines[0];
  EXPECT_EQ(bound("p1"), std::nullopt);
}

TEST_F(Join, UnknownProfileIs404AndOpensNoConnection) {
  FakeDaemon daemon(welcoming_daemon());
  auto reply = join(R"({"daemon_addr":")" + daemon.address() + "\"}", "nobody");
  EXPECT_EQ(reply.status, 404u);
  EXPECT_EQ(reply.body, "");
  // The daemon would have welcomed the join, so the lack of a connection within 200 ms shows that
  // the profile is looked up before the daemon is contacted.
  EXPECT_FALSE(daemon.wait_for_connections(1, 200ms));
}

TEST_F(Join, MalformedBodiesAreRefusedBeforeAnythingElse) {
  struct Case {
    std::string body;
    unsigned status;
  };
  // The profile does not exist, so a 404 would mean it was looked up before the body was checked.
  // Text that is not JSON gives 400; JSON with a value of the wrong type or range, such as seat
  // 256 or -1, gives 422.
  for (const Case& c :
       {Case{"{", 400}, Case{R"({"claim":"not-a-uuid"})", 422}, Case{R"({"claim":7})", 422},
        Case{R"({"seat":256})", 422}, Case{R"({"seat":-1})", 422}, Case{R"({"seat":"2"})", 422},
        Case{R"({"daemon_addr":5})", 422}}) {
    EXPECT_EQ(join(c.body, "nobody").status, c.status) << c.body;
  }
}

TEST_F(Join, DaemonAddressMustBeThisMachine) {
  FakeDaemon daemon(welcoming_daemon());
  // Hosts that merely begin with a loopback name, the short form 127.1 and an empty host are
  // refused like any foreign address. The check is on how the host is written, and comes before
  // any attempt to connect.
  for (std::string address :
       {"10.0.0.7:7912", "192.168.1.20:7912", "8.8.8.8:53", "0.0.0.0:7912", "example.org:7912",
        "localhost.example.org:7912", "127.0.0.1.example.org:80", "[::2]:7912", "[fe80::1]:7912",
        "127.1:7912", ":7912", ""}) {
    auto reply = join(R"({"daemon_addr":")" + address + "\"}");
    EXPECT_EQ(reply.status, 422u) << address;
    EXPECT_EQ(reply.header("content-type"), "text/plain; charset=utf-8");
    EXPECT_NE(reply.body.find("daemon_addr must name this machine"), std::string::npos)
        << reply.body;
  }
  // Loopback hosts that cannot be used fail like an unreachable daemon.
  for (std::string address : {"127.0.0.1:port", "127.0.0.1", "localhost:70000"}) {
    EXPECT_EQ(join(R"({"daemon_addr":")" + address + "\"}").status, 502u) << address;
  }
  EXPECT_EQ(daemon.connection_count(), 0u);
  // Every spelling of this machine reaches the daemon.
  const std::string port = std::to_string(daemon.port());
  // The host's letter case does not matter. One daemon serves both joins and plays its script from
  // the start for each connection, so each gets NEW and the count comes to 2.
  for (const std::string& address : {"LocalHost:" + port, "127.0.0.1:" + port}) {
    EXPECT_EQ(join(R"({"daemon_addr":")" + address + "\"}").body, joined(quoted(NEW)));
  }
  EXPECT_EQ(daemon.connection_count(), 2u);
}

}  // namespace
}  // namespace tovaro::server::test
