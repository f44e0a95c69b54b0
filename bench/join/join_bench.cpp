// Join bridge throughput and latency with a daemon that answers at once.
//
// `clients` phones each join over and over for `seconds` through an in-process server whose
// daemon is the fake daemon answering "welcome" on hello and, on join_party, a "party_state"
// listing a new player of the name sent. Measured:
//   - joins per second and the latency of one join (HTTP request to reply);
//   - added latency: from the daemon handing over that "party_state" to the phone holding the
//     HTTP reply (the server's share once the awaited message exists);
// and, as peers in the same run with the same clients:
//   - the same conversation spoken to the daemon directly over WebSocket (no server);
//   - GET /api/store on the same server (a route that never leaves the process).
//
// Usage: join_bench [clients=100] [seconds=5]
#include <algorithm>
#include <atomic>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "tovaro/server/server.hpp"
#include "tovaro/testing/fake_daemon.hpp"
#include "tovaro/testing/http_client.hpp"
#include "tovaro/testing/ws_client.hpp"

namespace {

using steady = std::chrono::steady_clock;
using namespace tovaro;

const std::string kEmptyParty = testing::party_json({});

// When the daemon handed over the party_state that lists each name.
class SentTimes {
 public:
  void record(const std::string& name) {
    std::lock_guard lock(mutex_);
    sent_[name] = steady::now();
  }
  std::optional<steady::time_point> take(const std::string& name) {
    std::lock_guard lock(mutex_);
    auto it = sent_.find(name);
    if (it == sent_.end()) return std::nullopt;
    auto at = it->second;
    sent_.erase(it);
    return at;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, steady::time_point> sent_;
};

testing::Script answering_daemon(SentTimes& sent) {
  auto ids = std::make_shared<boost::uuids::random_generator>();
  return testing::Script{}.respond([&sent, ids](const std::string& frame) {
    auto json = nlohmann::json::parse(frame, nullptr, false);
    std::string type = json.is_object() ? json.value("type", "") : "";
    if (type == "hello") return std::vector<std::string>{testing::welcome_text(kEmptyParty)};
    if (type != "join_party") return std::vector<std::string>{};
    std::string name = json.value("name", "");
    std::string party = testing::party_json({{boost::uuids::to_string((*ids)()), name}});
    sent.record(name);
    return std::vector<std::string>{testing::party_state_text(party)};
  });
}

struct Figures {
  std::vector<double> latency_us;
  std::vector<double> added_us;
  std::size_t failures = 0;
  double seconds = 0;
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[index];
}

double micros(steady::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

// Runs `one(client, iteration, figures)` on `clients` threads until `seconds` have passed.
template <class One>
Figures run(int clients, int seconds, One one) {
  std::vector<Figures> per_client(static_cast<std::size_t>(clients));
  std::vector<std::thread> threads;
  const auto start = steady::now();
  const auto end = start + std::chrono::seconds(seconds);
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      Figures& mine = per_client[static_cast<std::size_t>(c)];
      for (int i = 0; steady::now() < end; ++i) one(c, i, mine);
    });
  }
  for (auto& t : threads) t.join();
  Figures all;
  all.seconds = std::chrono::duration<double>(steady::now() - start).count();
  for (auto& f : per_client) {
    all.latency_us.insert(all.latency_us.end(), f.latency_us.begin(), f.latency_us.end());
    all.added_us.insert(all.added_us.end(), f.added_us.begin(), f.added_us.end());
    all.failures += f.failures;
  }
  return all;
}

void print(const char* what, const Figures& f, double peer_rate) {
  double rate = static_cast<double>(f.latency_us.size()) / f.seconds;
  std::printf("%-34s %9.0f/s  %6.2fx  p50 %8.0f us  p99 %8.0f us  failures %zu\n", what, rate,
              peer_rate > 0 ? rate / peer_rate : 1.0, percentile(f.latency_us, 0.50),
              percentile(f.latency_us, 0.99), f.failures);
}

}  // namespace

int main(int argc, char** argv) {
  const int clients = argc > 1 ? std::atoi(argv[1]) : 100;
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 5;
  if (clients <= 0 || seconds <= 0) {
    std::fprintf(stderr, "usage: join_bench [clients] [seconds]\n");
    return 2;
  }

  SentTimes sent;
  testing::FakeDaemon daemon(answering_daemon(sent));

  server::ServerConfig config;
  config.address = "127.0.0.1";
  config.port = 0;
  config.root = std::filesystem::temp_directory_path() / "tovaro-bench-no-root";
  auto server = server::start_server(std::move(config));
  if (!server) {
    std::fprintf(stderr, "server did not start: %s\n", server.error().message.c_str());
    return 1;
  }
  for (int c = 0; c < clients; ++c) {
    std::string id = "bench-" + std::to_string(c);
    server->state().with([&](server::ServerState& s) {
      s.save_profile({id, "player-" + std::to_string(c), "#6366f1", "", {}});
    });
  }
  const std::string join_body = R"({"daemon_addr":")" + daemon.address() + "\"}";
  const std::uint16_t port = server->port();

  std::printf("join bench: %d concurrent clients, %d s per row, %u cores\n", clients, seconds,
              std::thread::hardware_concurrency());

  Figures direct = run(clients, seconds, [&](int c, int i, Figures& f) {
    std::string name = "direct-" + std::to_string(c) + "-" + std::to_string(i);
    auto start = steady::now();
    try {
      testing::WsClient ws(daemon.port());
      ws.send(R"({"type":"hello","role":"overlay"})");
      if (ws.read_until("\"welcome\"").ec) throw std::runtime_error("no welcome");
      ws.send(R"({"type":"join_party","name":")" + name + "\"}");
      if (ws.read_until("\"party_state\"").ec) throw std::runtime_error("no party_state");
      ws.close();
      f.latency_us.push_back(micros(steady::now() - start));
      sent.take(name);
    } catch (const std::exception&) {
      ++f.failures;
    }
  });

  std::vector<testing::HttpClient> phones;
  for (int c = 0; c < clients; ++c) phones.emplace_back(port);
  Figures joins = run(clients, seconds, [&](int c, int, Figures& f) {
    auto start = steady::now();
    auto reply = phones[static_cast<std::size_t>(c)].post_json(
        "/api/profiles/bench-" + std::to_string(c) + "/join", join_body);
    auto done = steady::now();
    auto sent_at = sent.take("player-" + std::to_string(c));
    if (!reply || reply->status != 200 ||
        reply->body.find(R"("status":"joined")") == std::string::npos ||
        reply->body.find(R"("player_id":null)") != std::string::npos || !sent_at) {
      ++f.failures;
      return;
    }
    f.latency_us.push_back(micros(done - start));
    f.added_us.push_back(micros(done - *sent_at));
  });

  Figures store = run(clients, seconds, [&](int c, int, Figures& f) {
    auto start = steady::now();
    auto reply = phones[static_cast<std::size_t>(c)].get("/api/store");
    if (!reply || reply->status != 200) {
      ++f.failures;
      return;
    }
    f.latency_us.push_back(micros(steady::now() - start));
  });

  double direct_rate = static_cast<double>(direct.latency_us.size()) / direct.seconds;
  std::printf("%-34s %11s  %7s\n", "", "rate", "vs direct");
  print("daemon spoken to directly (peer)", direct, direct_rate);
  print("POST /api/profiles/:id/join", joins, direct_rate);
  print("GET /api/store (peer)", store, direct_rate);
  // The peer for the added latency is a whole GET /api/store round trip in the same run.
  std::printf("added latency, party_state -> HTTP reply: p50 %.0f us, p99 %.0f us (%zu joins); "
              "p99 %.2fx a GET /api/store round trip\n",
              percentile(joins.added_us, 0.50), percentile(joins.added_us, 0.99),
              joins.added_us.size(),
              percentile(joins.added_us, 0.99) / percentile(store.latency_us, 0.99));
  return 0;
}
