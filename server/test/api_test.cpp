/*
 * Sends real HTTP requests to a test server and checks status, headers and exact body text. The
 * Api tests follow the store and the profiles through saving, reading and buying, and end with
 * many clients writing at once. BodyRefusals runs one table of bad requests through a single
 * check, and SlowClients restarts the same kind of server with short timeouts to see stalled
 * connections closed. Many tests expect the profile list to hold only what they saved themselves,
 * so each one needs a server that starts with no profiles.
 */
#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "test_server.hpp"
#include "tovaro/json/json.hpp"

namespace tovaro::server {
namespace {

using testing::HttpReply;
using testing::HttpRequest;

// Builds a profile with its keys in the order the server writes them, so the result serves both as
// a request body and as the expected reply. The id is pasted in without escaping and must not
// contain quotes or backslashes. `extra` goes just before the closing brace and so has to begin
// with a comma.
std::string profile_json(std::string_view id, std::string_view extra = "") {
  return std::string(R"({"id":")") + std::string(id) +
         R"(","username":"Ann","color":"#ff5555","avatar":"{\"v\":1}","owned_games":[])" +
         std::string(extra) + "}";
}

// Used on error replies as well as successes, because a browser hides a cross-origin reply from
// the page when the allow-origin header is absent, whatever its status.
void expect_cors(const HttpReply& reply) {
  EXPECT_EQ(reply.header("access-control-allow-origin"), "*");
  EXPECT_EQ(reply.header("access-control-expose-headers"), "*");
}

// Has to agree with default_store byte for byte, including key order, the unescaped "&" and the
// emoji as raw UTF-8. A change to that list must be repeated here.
constexpr std::string_view builtin_store =
    R"([{"id":"jumpy","title":"Jumpy","tagline":"High-voltage pixel platformer brawl!","price":"Free","emoji":"🦘","color":"#ff5555"},)"
    R"({"id":"towerfall","title":"TowerFall","tagline":"Archery combat for 4 archery masters.","price":"$14.99","emoji":"🏹","color":"#ffaa00"},)"
    R"({"id":"duck-game","title":"Duck Game","tagline":"Quack, shoot, & ragdoll in wild arenas.","price":"$12.99","emoji":"🦆","color":"#55ff55"},)"
    R"({"id":"stick-fight","title":"Stick Fight: The Game","tagline":"Physics-based stick figure chaos.","price":"$4.99","emoji":"🥊","color":"#55ffff"},)"
    R"({"id":"speedrunners","title":"SpeedRunners","tagline":"4-player competitive parkour running.","price":"$9.99","emoji":"⚡","color":"#ff55ff"}])";

class Api : public ServerTest {};

TEST_F(Api, StoreIsTheBuiltInListByteForByte) {
  auto reply = get("/api/store");
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.header("content-type"), "application/json");
  EXPECT_EQ(reply.body, builtin_store);
  expect_cors(reply);
}

TEST_F(Api, HeadAnswersWithTheHeadersOfGetAndNoBody) {
  auto reply = send({.method = "HEAD", .target = "/api/store", .headers = {}, .body = {}});
  EXPECT_EQ(reply.status, 200u);
  // The size counts bytes, not characters, as Content-Length does; the emoji take three or four
  // bytes each.
  EXPECT_EQ(reply.header("content-length"), std::to_string(builtin_store.size()));
  EXPECT_EQ(reply.header("content-type"), "application/json");
  EXPECT_TRUE(reply.body.empty());
  expect_cors(reply);
  // The connection stays usable: the next reply is read whole.
  auto client = this->client();
  ASSERT_TRUE(client.send({.method = "HEAD", .target = "/api/store", .headers = {}, .body = {}}));
  // If the server had sent a body after HEAD, those bytes would be taken for the start of this
  // reply.
  EXPECT_EQ(client.get("/api/store")->body, builtin_store);
}

TEST_F(Api, ProfilesStartEmpty) {
  auto reply = get("/api/profiles");
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.body, "[]");
  EXPECT_EQ(reply.header("content-type"), "application/json");
}

// The added key is dropped even though its value is nested, and the escaped JSON inside the avatar
// comes back as the same string.
TEST_F(Api, SavedProfileReadsBackWithItsFiveKeysOnly) {
  auto saved = post_json("/api/profiles", profile_json("p1", R"(,"extra":{"a":[1]})"));
  EXPECT_EQ(saved.status, 200u);
  EXPECT_EQ(saved.body, profile_json("p1"));
  expect_cors(saved);
  auto read = get("/api/profiles/p1");
  EXPECT_EQ(read.status, 200u);
  EXPECT_EQ(read.header("content-type"), "application/json");
  EXPECT_EQ(read.body, profile_json("p1"));
  EXPECT_EQ(get("/api/profiles").body, "[" + profile_json("p1") + "]");
}

TEST_F(Api, SavingAgainReplacesTheProfile) {
  post_json("/api/profiles", profile_json("p1"));
  // Empty strings and the repeated game are kept as sent: saving a profile neither validates the
  // fields nor removes duplicates, unlike buying.
  auto later = R"({"id":"p1","username":"","color":"blue","avatar":"","owned_games":["x","x"]})";
  EXPECT_EQ(post_json("/api/profiles", later).body, later);
  EXPECT_EQ(get("/api/profiles").body, std::string("[") + later + "]");
}

// The id contains a slash, so the path must be split into segments before "%2F" is decoded;
// decoding first would make two segments and miss the route. "%C3%BC" is the UTF-8 form of "ü",
// while a lone "%FF" is not valid UTF-8 and gets 400.
TEST_F(Api, IdsArePercentDecoded) {
  post_json("/api/profiles", profile_json("a b/ü"));
  EXPECT_EQ(get("/api/profiles/a%20b%2F%C3%BC").body, profile_json("a b/ü"));
  auto bought = post_json("/api/profiles/a%20b%2F%C3%BC/buy", R"({"game_id":"jumpy"})");
  EXPECT_EQ(bought.status, 200u);
  auto invalid = get("/api/profiles/%FF");
  EXPECT_EQ(invalid.status, 400u);
  EXPECT_TRUE(invalid.body.starts_with("Invalid URL: "));
}

TEST_F(Api, UnknownProfileIs404WithNoBodyAndNoContentType) {
  auto reply = get("/api/profiles/nobody");
  EXPECT_EQ(reply.status, 404u);
  EXPECT_TRUE(reply.body.empty());
  // Comparing with nullopt requires the header to be absent, not merely empty.
  EXPECT_EQ(reply.header("content-type"), std::nullopt);
  EXPECT_EQ(reply.header("content-length"), "0");
  expect_cors(reply);
}

TEST_F(Api, BuyingAppendsOnceAndAcceptsAnyId) {
  post_json("/api/profiles", profile_json("p1"));
  auto first = post_json("/api/profiles/p1/buy", R"({"game_id":"jumpy"})");
  // The body may also be an array that gives the fields by position. Buying the same game again
  // leaves the list as it was and still replies 200.
  auto again = post_json("/api/profiles/p1/buy", R"(["jumpy"])");
  EXPECT_EQ(first.status, 200u);
  EXPECT_EQ(first.body, again.body);
  EXPECT_NE(first.body.find(R"("owned_games":["jumpy"])"), std::string::npos) << first.body;
  // "Jumpy" counts as a different game from "jumpy", since ids are compared by exact case. It is
  // not in the built-in store either, yet it is accepted, and the unknown key is ignored.
  auto other = post_json("/api/profiles/p1/buy", R"({"game_id":"Jumpy","note":1})");
  EXPECT_NE(other.body.find(R"("owned_games":["jumpy","Jumpy"])"), std::string::npos);
  EXPECT_EQ(get("/api/profiles/p1").body, other.body);
}

TEST_F(Api, BuyingForAnUnknownProfileIs404AndCreatesNothing) {
  auto reply = post_json("/api/profiles/ghost/buy", R"({"game_id":"jumpy"})");
  EXPECT_EQ(reply.status, 404u);
  EXPECT_TRUE(reply.body.empty());
  EXPECT_EQ(get("/api/profiles").body, "[]");
  // A malformed body is refused before the profile is looked up.
  EXPECT_EQ(post_json("/api/profiles/ghost/buy", "{").status, 400u);
  // Valid JSON of the wrong shape gets 422, where text that is not JSON gets 400. Both win over
  // the 404 for the unknown profile.
  EXPECT_EQ(post_json("/api/profiles/ghost/buy", R"({"game":"jumpy"})").status, 422u);
}

struct Refusal {
  // Becomes the last part of the test's name, so it may hold only letters, digits and underscores
  // and must be unique in the table.
  std::string name;
  HttpRequest request;
  unsigned status;
  std::string text;  // the reply text, or its start when it ends in ": "
};

class BodyRefusals : public ServerTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(BodyRefusals, AreRepliedInPlainTextAndChangeNothing) {
  const auto& c = GetParam();
  auto reply = send(c.request);
  EXPECT_EQ(reply.status, c.status);
  // An expected text ending in ": " fixes only the prefix, so the parser's own wording may change,
  // but some detail must follow it.
  if (c.text.ends_with(": ")) {
    EXPECT_TRUE(reply.body.starts_with(c.text)) << reply.body;
    EXPECT_GT(reply.body.size(), c.text.size());
  } else {
    EXPECT_EQ(reply.body, c.text);
  }
  EXPECT_EQ(reply.header("content-type"), "text/plain; charset=utf-8");
  expect_cors(reply);
  // A refused body must not leave a profile behind.
  EXPECT_EQ(get("/api/profiles").body, "[]");
}

// Leaving out `headers` sends a JSON content type; passing {} sends the request without one.
HttpRequest post(std::string target, std::string body,
                 std::vector<std::pair<std::string, std::string>> headers = {
                     {"Content-Type", "application/json"}}) {
  return {.method = "POST",
          .target = std::move(target),
          .headers = std::move(headers),
          .body = std::move(body)};
}

const std::string unsupported = "Expected request with `Content-Type: application/json`";

// Several rows break more than one rule to fix the order of the checks: the URL comes before the
// content type and body, and the content type before the size. The oversized bodies are 2,097,153
// bytes, one over the limit. Columns count from 1: in the RepeatedKey row the second "game_id"
// opens at column 16, and in the WrongType row the 7 stands at column 12.
INSTANTIATE_TEST_SUITE_P(
    Table, BodyRefusals,
    ::testing::Values(
        Refusal{"NoContentType", post("/api/profiles", profile_json("p"), {}), 415, unsupported},
        Refusal{"TextContentType",
                post("/api/profiles", profile_json("p"), {{"Content-Type", "text/plain"}}), 415,
                unsupported},
        Refusal{"ContentTypeBeforeSize", post("/api/profiles", std::string(2'097'153, ' '), {}),
                415, unsupported},
        Refusal{"TooLarge", post("/api/profiles", std::string(2'097'153, ' ')), 413,
                "Failed to buffer the request body: length limit exceeded"},
        Refusal{"TooLargeChunked",
                post("/api/profiles", std::string(2'097'153, ' '),
                     {{"Content-Type", "application/json"}, {"Transfer-Encoding", "chunked"}}),
                413, "Failed to buffer the request body: length limit exceeded"},
        Refusal{"LoneBrace", post("/api/profiles", "{"), 400,
                "Failed to parse the request body as JSON: "},
        Refusal{"Empty", post("/api/profiles", ""), 400,
                "Failed to parse the request body as JSON: "},
        Refusal{"Trailing", post("/api/profiles", profile_json("p") + "x"), 400,
                "Failed to parse the request body as JSON: "},
        Refusal{"NotUtf8", post("/api/profiles", "\"\xff\""), 400,
                "Failed to parse the request body as JSON: "},
        Refusal{"MissingKey",
                post("/api/profiles", R"({"id":"p","username":"","color":"","avatar":""})"), 422,
                "Failed to deserialize the JSON body into the target type: missing field "
                "`owned_games` at line 1, column 1"},
        Refusal{"RepeatedKey", post("/api/profiles/p/buy", R"({"game_id":"a","game_id":"b"})"), 422,
                "Failed to deserialize the JSON body into the target type: duplicate field "
                "`game_id` at line 1, column 16"},
        Refusal{"WrongType", post("/api/profiles/p/buy", R"({"game_id":7})"), 422,
                "Failed to deserialize the JSON body into the target type: invalid type: expected "
                "a string, found an integer at line 1, column 12"},
        Refusal{"InvalidUrlBeforeBody", post("/api/profiles/%FF/buy", "{", {}), 400,
                "Invalid URL: "}),
    [](const auto& info) { return info.param.name; });

TEST_F(Api, BodyOfExactlyTheLimitIsRead) {
  std::string body = profile_json("big");
  // The padding goes before the closing brace, where JSON allows whitespace, so the body stays
  // valid at exactly 2 MiB. One more byte gives the 413 of the table above.
  body.insert(body.size() - 1, std::string(2'097'152 - body.size(), ' '));
  ASSERT_EQ(body.size(), 2'097'152u);
  EXPECT_EQ(post_json("/api/profiles", body).status, 200u);
}

TEST_F(Api, WrongMethodIs405WithAllow) {
  // The request has no content type or body, so a 405 here also shows that the method is checked
  // before either of them.
  auto reply = send({.method = "PUT", .target = "/api/profiles", .headers = {}, .body = {}});
  EXPECT_EQ(reply.status, 405u);
  EXPECT_EQ(reply.header("allow"), "GET,HEAD,POST");
  EXPECT_TRUE(reply.body.empty());
  expect_cors(reply);
}

TEST_F(Api, PreflightAllowsEverything) {
  // Browsers send such a preflight before a cross-origin POST with a JSON content type, and do not
  // send the POST if it is refused.
  auto reply = send({.method = "OPTIONS",
                     .target = "/api/profiles",
                     .headers = {{"Origin", "http://phone.example"},
                                 {"Access-Control-Request-Method", "POST"},
                                 {"Access-Control-Request-Headers", "content-type"}},
                     .body = {}});
  EXPECT_EQ(reply.status, 200u);
  EXPECT_TRUE(reply.body.empty());
  EXPECT_EQ(reply.header("access-control-allow-methods"), "*");
  EXPECT_EQ(reply.header("access-control-allow-headers"), "*");
  expect_cors(reply);
}

TEST_F(Api, UnclaimedPathIs404WithoutASite) {
  // The last two differ from real routes only by a final slash, which is enough for them not to
  // match.
  for (const auto* target : {"/nowhere", "/api/profiles/", "/api/store/"}) {
    auto reply = get(target);
    EXPECT_EQ(reply.status, 404u) << target;
    expect_cors(reply);
  }
}

TEST_F(Api, OversizedHeadersAre431) {
  auto reply = send({.method = "GET",
                     .target = "/api/store",
                     .headers = {{"X-Big", std::string(17 * 1024, 'a')}},
                     .body = {}});
  EXPECT_EQ(reply.status, 431u);
}

// Each of 16 threads saves 20 profiles of its own and buys 20 games for one shared profile. A read
// and write of the shared profile that were not atomic would lose purchases when two threads
// overlap.
TEST_F(Api, ConcurrentSavesAndPurchasesAreAllKept) {
  post_json("/api/profiles", profile_json("shared"));
  constexpr int clients = 16;
  constexpr int per_client = 20;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    // `c` is captured by value because the loop changes it while threads run. `failures` can be
    // captured by reference because the threads are joined before it goes out of scope.
    threads.emplace_back([this, c, &failures] {
      auto client = this->client();
      for (int i = 0; i < per_client; ++i) {
        // The dash keeps ids distinct: without it, client 1 with item 12 and client 11 with item 2
        // would both be "c112".
        auto id = "c" + std::to_string(c) + "-" + std::to_string(i);
        auto saved = client.post_json("/api/profiles", profile_json(id));
        auto bought =
            client.post_json("/api/profiles/shared/buy", R"({"game_id":")" + id + R"("})");
        if (!saved || saved->status != 200 || !bought || bought->status != 200) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);

  auto list = json::parse(get("/api/profiles").body);
  ASSERT_TRUE(list.has_value());
  // 16 * 20 = 320 saved profiles, plus the shared one, make 321.
  EXPECT_EQ(list->items().size(), std::size_t{clients * per_client + 1});
  auto shared = json::parse(get("/api/profiles/shared").body);
  ASSERT_TRUE(shared.has_value());
  std::set<std::string> owned;
  for (const auto& game : shared->find("owned_games")->items()) owned.insert(game.as_string());
  EXPECT_EQ(owned.size(), std::size_t{clients * per_client});
}

class SlowClients : public ServerTest {
 protected:
  // Replaces the base SetUp, so it has to start the server itself, after the timeouts are set.
  // They are short enough for a test to outwait them within seconds.
  void SetUp() override {
    auto config = test_config();
    config.header_timeout = std::chrono::milliseconds(500);
    config.idle_timeout = std::chrono::milliseconds(800);
    config.body_timeout = std::chrono::milliseconds(500);
    start(config);
  }
};

TEST_F(SlowClients, HalfARequestLineBlocksNobodyAndIsClosedAfterTheHeaderTimeout) {
  testing::RawConnection slow(port());
  ASSERT_TRUE(slow.send("GET /api/sto"));
  auto started = std::chrono::steady_clock::now();
  // These requests run while the half-sent one is still open, so a server that waited on one
  // connection at a time would hold them up.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(get("/api/store").status, 200u);
  auto received = slow.read_until_closed(std::chrono::seconds(5));
  auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(received.closed);
  // The connection is closed without any reply, not even an error status.
  EXPECT_TRUE(received.bytes.empty());
  // The bound is below the 500 ms timeout because the clock is started only after the bytes were
  // sent, when part of the timeout may have passed.
  EXPECT_GE(waited, std::chrono::milliseconds(400));
  EXPECT_LT(waited, std::chrono::seconds(4));
}

TEST_F(SlowClients, StalledBodyAndIdleConnectionAreClosed) {
  testing::RawConnection stalled(port());
  ASSERT_TRUE(
      stalled.send("POST /api/profiles HTTP/1.1\r\nHost: x\r\n"
                   "Content-Type: application/json\r\nContent-Length: 100\r\n\r\n{"));
  // Content-Length promises 100 bytes but only one arrives, so the server is left waiting for the
  // body.
  EXPECT_TRUE(stalled.read_until_closed(std::chrono::seconds(5)).closed);

  testing::RawConnection idle(port());
  // This request is complete and gets its reply. The connection then stays silent, and it is the
  // idle timeout that closes it.
  ASSERT_TRUE(idle.send("GET /api/store HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto received = idle.read_until_closed(std::chrono::seconds(5));
  EXPECT_TRUE(received.closed);
  EXPECT_TRUE(received.bytes.starts_with("HTTP/1.1 200 OK\r\n"));
}

TEST_F(SlowClients, ReaderThatStopsReadingAFileIsCutOffAfterTheBodyTimeout) {
  // Far more than the socket buffers hold, so the server has to wait for the reader.
  const std::size_t size = 64u << 20;
  std::filesystem::create_directories(root_ / "site");
  // The temporary stream is closed at the end of this statement, so the whole 64 MiB is on disk
  // before it is requested.
  std::ofstream(root_ / "site" / "big.bin", std::ios::binary) << std::string(size, 'x');

  testing::RawConnection stalled(port());
  ASSERT_TRUE(stalled.send("GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n"));
  // Three times the 500 ms body timeout, during which nothing is read: the socket buffers fill and
  // the server's write stalls until it gives up.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(get("/api/store").status, 200u);
  auto received = stalled.read_until_closed(std::chrono::seconds(5));
  EXPECT_TRUE(received.closed);
  EXPECT_TRUE(received.bytes.starts_with("HTTP/1.1 200 OK\r\n"));
  // Only what was already sent can still be read, so even with the reply's headers it is less than
  // the file.
  EXPECT_LT(received.bytes.size(), size);
}

}  // namespace
}  // namespace tovaro::server
