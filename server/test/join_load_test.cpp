// Many joins waiting on the daemon at once hold no worker thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "site_server.hpp"
#include "tovaro/server/server.hpp"
#include "tovaro/testing/fake_daemon.hpp"
#include "tovaro/testing/http_client.hpp"

namespace tovaro::server::test {
namespace {

using namespace std::chrono_literals;

TEST(JoinLoad, HundredJoinsWaitTogetherWhileOtherRoutesAnswer) {
  constexpr int kJoins = 100;
  // A daemon that never says a word: every join waits out its welcome limit.
  tovaro::testing::FakeDaemon daemon(tovaro::testing::Script{});
  TempRoot root;
  ServerConfig config;
  config.address = "127.0.0.1";
  config.port = 0;
  config.root = root.path();
  config.threads = 1;  // one worker: a join that held it would stall everything else
  // The hundred phones all come from 127.0.0.1 here, one address.
  config.max_connections_per_peer = kJoins + 1;
  auto server = start_server(std::move(config));
  ASSERT_TRUE(server) << server.error().message;
  server->state().with([](ServerState& s) { s.save_profile({"p1", "Ada", "#ff5555", "", {}}); });

  const std::string body = R"({"daemon_addr":")" + daemon.address() + "\"}";
  std::atomic<int> answered{0};
  std::atomic<int> joined{0};
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> phones;
  for (int i = 0; i < kJoins; ++i) {
    phones.emplace_back([&] {
      auto reply =
          tovaro::testing::HttpClient(server->port(), 20s).post_json("/api/profiles/p1/join", body);
      if (reply && reply->status == 200 &&
          reply->body.find(R"("player_id":null)") != std::string::npos) {
        ++joined;
      }
      ++answered;
    });
  }
  ASSERT_TRUE(daemon.wait_for_connections(kJoins, 10s));

  auto store = tovaro::testing::HttpClient(server->port()).get("/api/store");
  ASSERT_TRUE(store);
  EXPECT_EQ(store->status, 200u);
  EXPECT_EQ(answered.load(), 0) << "the store answered only after joins finished";

  for (auto& phone : phones) phone.join();
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(joined.load(), kJoins);
  // Each join waits 2 s; one after the other they would take 200 s.
  EXPECT_LT(elapsed, 10s);
  EXPECT_GE(elapsed, 1900ms);
}

}  // namespace
}  // namespace tovaro::server::test
