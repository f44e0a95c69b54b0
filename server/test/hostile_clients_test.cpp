// One misbehaving device (on 127.0.0.2) against the server, while an honest phone (on
// 127.0.0.1) keeps asking: the honest requests must go on, and what the device holds must be
// bounded in time and memory. The limits are shortened through the configuration.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "test_server.hpp"
#include "tovaro/testing/log_capture.hpp"

namespace tovaro::server {
namespace {

using namespace std::chrono_literals;
using testing::RawConnection;

constexpr std::string_view second_device = "127.0.0.2";

// The honest phone's view while an attack runs: its worst wait and how many requests failed.
struct HonestView {
  std::chrono::milliseconds worst{0};
  int failures = 0;
};

// Asks for the store `count` times, each on a new connection, as a phone opening the page.
HonestView ask_honestly(std::uint16_t port, int count) {
  HonestView view;
  for (int i = 0; i < count; ++i) {
    auto started = std::chrono::steady_clock::now();
    auto reply = testing::HttpClient(port, 3s).get("/api/store");
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    view.worst = std::max(view.worst, waited);
    if (!reply || reply->status != 200) ++view.failures;
    std::this_thread::sleep_for(20ms);
  }
  return view;
}

// What the process holds in memory, where the system tells (Linux).
std::optional<std::size_t> resident_bytes() {
#if defined(__linux__)
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  std::size_t resident = 0;
  if (statm >> pages >> resident) return resident * static_cast<std::size_t>(::getpagesize());
#endif
  return std::nullopt;
}

bool sanitized() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#endif
#endif
  return false;
}

// Whether a socket can be bound to the second device's address (Linux answers for all of
// 127/8; macOS only for the addresses configured on lo0).
bool has_second_device() {
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  if (probe < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  ::inet_pton(AF_INET, std::string(second_device).c_str(), &address.sin_addr);
  const bool bound = ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(probe);
  return bound;
}

class HostileClients : public ServerTest {
 protected:
  void SetUp() override {}

  void start_with(ServerConfig config) {
    if (!has_second_device()) GTEST_SKIP() << "this system has no second loopback address";
    start(config);
  }
};

TEST_F(HostileClients, TrickledBodiesAreCutWhateverTheirPace) {
  auto config = test_config();
  config.body_timeout = 1s;
  config.body_deadline = 1500ms;
  start_with(config);
  if (IsSkipped()) return;

  // 20 bodies of 4,000 bytes that come one byte every 200 ms: each read makes progress.
  std::vector<RawConnection> trickling;
  for (int i = 0; i < 20; ++i) {
    trickling.emplace_back(port(), second_device);
    ASSERT_TRUE(trickling.back().send(
        "POST /api/profiles HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
        "Content-Length: 4000\r\n\r\n{"));
  }
  // The device goes on trickling until the server has cut every body, at most 6 s.
  const auto started = std::chrono::steady_clock::now();
  std::atomic<long long> all_cut_after_ms = -1;
  std::thread device([&] {
    std::vector<bool> open(trickling.size(), true);
    while (std::chrono::steady_clock::now() - started < 6s) {
      std::this_thread::sleep_for(200ms);
      bool any = false;
      for (std::size_t i = 0; i < trickling.size(); ++i) {
        if (open[i]) open[i] = trickling[i].send(" ");
        any = any || open[i];
      }
      if (!any) {
        all_cut_after_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - started)
                               .count();
        return;
      }
    }
  });
  auto honest = ask_honestly(port(), 20);
  device.join();
  EXPECT_EQ(honest.failures, 0);
  EXPECT_LE(honest.worst, 1s);
  // Every body was cut by its deadline (1.5 s, and a send or two to notice), while the bytes
  // still came; nothing was answered, the connection just ended.
  EXPECT_GE(all_cut_after_ms.load(), 1000);
  EXPECT_LE(all_cut_after_ms.load(), 3500);
  for (auto& connection : trickling) {
    auto received = connection.read_until_closed(1s);
    EXPECT_TRUE(received.closed);
    EXPECT_TRUE(received.bytes.empty()) << received.bytes.substr(0, 100);
  }
}

TEST_F(HostileClients, AReplyReadSlowlyIsCutAtItsDeadline) {
  auto config = test_config();
  config.reply_deadline = 1s;
  start_with(config);
  if (IsSkipped()) return;
  const std::size_t size = 32u << 20;
  std::filesystem::create_directories(root_ / "site");
  std::ofstream(root_ / "site" / "big.bin", std::ios::binary) << std::string(size, 'x');

  // Reads a little at a time, so that every write makes progress but the reply would take
  // minutes; past the deadline the server has closed, and what it had sent drains at once.
  RawConnection slow(port(), second_device);
  ASSERT_TRUE(slow.send("GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto started = std::chrono::steady_clock::now();
  std::size_t received = 0;
  while (std::chrono::steady_clock::now() - started < 2500ms) {
    received += slow.read_at_most(16 * 1024, 1s).bytes.size();
    std::this_thread::sleep_for(50ms);
  }
  auto rest = slow.read_until_closed(5s);
  EXPECT_TRUE(rest.closed);
  EXPECT_LT(received + rest.bytes.size(), size);
  EXPECT_EQ(get("/api/store").status, 200u);
}

TEST_F(HostileClients, ConnectionsPastAPeersShareAreClosedAtOnce) {
  auto config = test_config();
  config.max_connections_per_peer = 8;
  start_with(config);
  if (IsSkipped()) return;
  std::vector<RawConnection> held;
  for (int i = 0; i < 20; ++i) held.emplace_back(port(), second_device);
  auto honest = ask_honestly(port(), 10);
  EXPECT_EQ(honest.failures, 0);
  EXPECT_LE(honest.worst, 1s);
  // The device's first eight wait for their request; the rest were closed without a word.
  int closed = 0;
  for (auto& connection : held) {
    auto received = connection.read_until_closed(100ms);
    EXPECT_TRUE(received.bytes.empty());
    if (received.closed) ++closed;
  }
  EXPECT_EQ(closed, 12);
  // Once the device lets go, it may connect again.
  held.clear();
  bool served = false;
  for (int attempt = 0; attempt < 50 && !served; ++attempt) {
    RawConnection again(port(), second_device);
    again.send("GET /api/store HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    served = again.read_until_closed(2s).bytes.starts_with("HTTP/1.1 200 OK");
    if (!served) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(served);
}

TEST_F(HostileClients, NearTheLimitTheOldestIdleConnectionsAreClosedFirst) {
  auto config = test_config();
  config.max_connections = 12;
  start_with(config);
  if (IsSkipped()) return;
  // Ten kept-alive connections, each idle after one request, oldest first.
  std::vector<RawConnection> idle;
  for (int i = 0; i < 10; ++i) {
    idle.emplace_back(port(), second_device);
    ASSERT_TRUE(idle.back().send("GET /api/store HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_TRUE(idle.back().read_until_closed(300ms).bytes.starts_with("HTTP/1.1 200 OK"));
  }
  // Six honest phones arrive: from the twelfth connection on, the table makes room by closing
  // the oldest idle one, so that five of the device's go, the oldest first.
  std::vector<testing::HttpClient> phones;
  for (int i = 0; i < 6; ++i) {
    phones.emplace_back(port());
    auto reply = phones.back().get("/api/store");
    ASSERT_TRUE(reply && reply->status == 200);
  }
  for (int i = 0; i < 10; ++i) {
    auto received = idle[static_cast<std::size_t>(i)].read_until_closed(i < 5 ? 2s : 100ms);
    EXPECT_EQ(received.closed, i < 5) << "connection " << i;
  }
  for (auto& phone : phones) EXPECT_EQ(phone.get("/api/store")->status, 200u);
}

// Sends a request and reads until the server closes: the replies it got, as received.
std::string exchange(std::uint16_t port, std::string_view bytes) {
  RawConnection connection(port);
  EXPECT_TRUE(connection.send(bytes));
  auto received = connection.read_until_closed(3s);
  EXPECT_TRUE(received.closed) << bytes;
  return received.bytes;
}

std::size_t replies_in(std::string_view received) {
  std::size_t count = 0;
  for (auto at = received.find("HTTP/1.1 "); at != std::string_view::npos;
       at = received.find("HTTP/1.1 ", at + 1)) {
    ++count;
  }
  return count;
}

TEST_F(HostileClients, OnlyALoneChunkedTransferEncodingFramesABody) {
  start();
  // After each request, a second one that must never run as a request of its own.
  const std::string smuggled = "GET /api/profiles/smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
  for (std::string coding :
       {"chunked, gzip", "gzip", "gzip, chunked, gzip", "chunked, chunked", "identity", "x;y"}) {
    auto received =
        exchange(port(),
                 "POST /api/profiles HTTP/1.1\r\nHost: x\r\nContent-Type: application/json"
                 "\r\nTransfer-Encoding: " +
                     coding + "\r\n\r\n" + smuggled);
    EXPECT_TRUE(received.starts_with("HTTP/1.1 400 Bad Request\r\n")) << coding << ": " << received;
    EXPECT_EQ(replies_in(received), 1u) << coding << ": " << received;
  }
  // Two fields that each say "chunked" are "chunked, chunked".
  auto twice = exchange(port(),
                        "POST /api/profiles HTTP/1.1\r\nHost: x\r\nContent-Type: application/json"
                        "\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n" +
                            smuggled);
  EXPECT_TRUE(twice.starts_with("HTTP/1.1 400 Bad Request\r\n")) << twice;
  EXPECT_EQ(replies_in(twice), 1u);

  // A lone "chunked", in any case, is read as before.
  const std::string body = R"({"id":"c","username":"","color":"","avatar":"","owned_games":[]})";
  std::ostringstream size;
  size << std::hex << body.size();
  auto chunked = exchange(port(),
                          "POST /api/profiles HTTP/1.1\r\nHost: x\r\nContent-Type: "
                          "application/json\r\nTransfer-Encoding: Chunked\r\n"
                          "Connection: close\r\n\r\n" +
                              size.str() + "\r\n" + body + "\r\n0\r\n\r\n");
  EXPECT_TRUE(chunked.starts_with("HTTP/1.1 200 OK\r\n")) << chunked;
  EXPECT_TRUE(chunked.ends_with(body)) << chunked;
}

TEST_F(HostileClients, AnAbsoluteFormTargetIsRoutedByItsPathAndQuery) {
  start();
  ASSERT_EQ(post_json("/api/profiles",
                      R"({"id":"a b","username":"","color":"","avatar":"","owned_games":[]})")
                .status,
            200u);
  struct Case {
    std::string target;
    unsigned status;
    std::string body_start;
  };
  for (const Case& c : {
           Case{"http://127.0.0.1:7913/api/store", 200, R"([{"id":"jumpy")"},
           Case{"http://phone.example/api/store?x=1", 200, R"([{"id":"jumpy")"},
           Case{"HTTP://host/api/profiles/a%20b", 200, R"({"id":"a b")"},
           Case{"http://host/api/profiles/nobody", 404, ""},
           Case{"http://host", 404, ""},  // the root, with no site: no file
       }) {
    auto reply = get(c.target);
    EXPECT_EQ(reply.status, c.status) << c.target;
    EXPECT_TRUE(reply.body.starts_with(c.body_start)) << c.target << ": " << reply.body;
  }
}

TEST_F(HostileClients, ValuesFromARequestAreCutInTheLog) {
  start();
  testing::LogCapture log("tovaro_server=info");
  const std::string game_id(2'000'000, 'g');
  auto reply = post_json("/api/installer/install", R"({"game_id":")" + game_id + R"("})");
  EXPECT_EQ(reply.status, 200u);
  ASSERT_TRUE(log.wait_for("Prewarming / installing requested game: ", 1, 5s));
  for (const auto& line : log.lines()) {
    if (line.find("Prewarming") == std::string::npos) continue;
    EXPECT_NE(line.find(": " + std::string(200, 'g') + "\u2026"), std::string::npos);
    EXPECT_LT(line.size(), 400u);
  }
}

TEST_F(HostileClients, AFloodOfSavesStaysWithinTheStoresBound) {
  auto config = test_config();
  config.max_profile_bytes = 16u << 20;
  start_with(config);
  if (IsSkipped()) return;
  ASSERT_EQ(post_json("/api/profiles",
                      R"({"id":"honest","username":"","color":"","avatar":"","owned_games":[]})")
                .status,
            200u);
  const auto before = resident_bytes();
  // Faces of almost 2 MB each, under new ids: 30 of them would take 57 MB.
  const std::string face(1'900'000, 'f');
  std::map<unsigned, int> statuses;
  std::string reason;
  testing::HttpClient device(port());
  for (int i = 0; i < 30; ++i) {
    auto reply = device.post_json("/api/profiles", R"({"id":"flood-)" + std::to_string(i) +
                                                       R"(","username":"","color":"","avatar":")" +
                                                       face + R"(","owned_games":[]})");
    ASSERT_TRUE(reply.has_value()) << reply.error();
    ++statuses[reply->status];
    if (reply->status == 507) reason = reply->body;
  }
  const auto after = resident_bytes();
  EXPECT_EQ(statuses[200], 8);
  EXPECT_EQ(statuses[507], 22);
  EXPECT_NE(reason.find("The profile store is full"), std::string::npos) << reason;
  EXPECT_LE(server_->state().with([](ServerState& s) { return s.profile_bytes(); }), 16u << 20);
  if (before && after && !sanitized()) {
    EXPECT_LE(*after, *before + (100u << 20));
  }

  // Reads and purchases go on; a save that does not grow the store too.
  EXPECT_EQ(get("/api/profiles/flood-0").status, 200u);
  auto bought = post_json("/api/profiles/honest/buy", R"({"game_id":"jumpy"})");
  EXPECT_EQ(bought.status, 200u);
  EXPECT_EQ(post_json("/api/profiles",
                      R"({"id":"honest","username":"Ann","color":"","avatar":"","owned_games":[]})")
                .status,
            200u);
}

TEST_F(HostileClients, AListingLeftUnreadHoldsOnePieceNotTheStore) {
  start_with(test_config());
  if (IsSkipped()) return;
  // About 30 MB of profiles, stored directly.
  for (int i = 0; i < 16; ++i) {
    server_->state().with([i](ServerState& state) {
      return state.save_profile(
          Profile{"big-" + std::to_string(i), "", "", std::string(1'900'000, 'f'), {}});
    });
  }
  const auto before = resident_bytes();
  std::vector<RawConnection> unread;
  for (int i = 0; i < 2; ++i) {
    unread.emplace_back(port(), second_device);
    ASSERT_TRUE(unread.back().send("GET /api/profiles HTTP/1.1\r\nHost: x\r\n\r\n"));
  }
  std::this_thread::sleep_for(1s);
  const auto after = resident_bytes();
  if (before && after && !sanitized()) {
    EXPECT_LE(*after, *before + (16u << 20));
  }
  EXPECT_LE(ask_honestly(port(), 5).worst, 1s);

  // Read whole, the listing is the same JSON array as ever, with its length announced.
  auto reply = get("/api/profiles");
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.header("content-type"), "application/json");
  EXPECT_EQ(reply.header("content-length"), std::to_string(reply.body.size()));
  EXPECT_FALSE(reply.header("transfer-encoding").has_value());
  std::string expected = "[";
  server_->state().with([&expected](ServerState& state) {
    for (const auto& stored : state.list_profiles()) {
      if (expected.size() > 1) expected += ',';
      append_json(expected, *stored.profile);
    }
  });
  expected += ']';
  EXPECT_TRUE(reply.body == expected) << reply.body.size() << " bytes, not " << expected.size();
}

}  // namespace
}  // namespace tovaro::server
