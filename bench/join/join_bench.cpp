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
// The clients are coroutines on one thread of their own (one keep-alive HTTP connection each),
// so that the process runs four busy threads (two server, daemon, clients) on the machine's
// cores instead of a hundred, and the figures show the server rather than client wake-ups.
//
// Usage: join_bench [clients=100] [seconds=5]
#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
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
#include <tuple>
#include <unordered_map>
#include <vector>

#include "tovaro/server/server.hpp"
#include "tovaro/testing/fake_daemon.hpp"

namespace {

using steady = std::chrono::steady_clock;
using namespace tovaro;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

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

// One client's turns until `end`. A function, not a lambda: a coroutine's parameters live in
// its frame, a lambda's captures would not.
template <class One>
asio::awaitable<void> client_loop(One& one, int client, Figures& mine, steady::time_point end) {
  while (steady::now() < end) co_await one(client, mine);
}

// Runs `one(client, figures)` over and over for each of `clients` coroutines, all on the
// calling thread, until `seconds` have passed.
template <class One>
Figures run(asio::io_context& ioc, int clients, int seconds, One one) {
  std::vector<Figures> per_client(static_cast<std::size_t>(clients));
  const auto start = steady::now();
  const auto end = start + std::chrono::seconds(seconds);
  for (int c = 0; c < clients; ++c) {
    asio::co_spawn(ioc, client_loop(one, c, per_client[static_cast<std::size_t>(c)], end),
                   asio::detached);
  }
  ioc.run();
  Figures all;
  all.seconds = std::chrono::duration<double>(steady::now() - start).count();
  for (auto& f : per_client) {
    all.latency_us.insert(all.latency_us.end(), f.latency_us.begin(), f.latency_us.end());
    all.added_us.insert(all.added_us.end(), f.added_us.begin(), f.added_us.end());
    all.failures += f.failures;
  }
  return all;
}

// One phone: a keep-alive HTTP connection to the server, opened again when it breaks.
class Phone {
 public:
  explicit Phone(std::uint16_t port) : port_(port) {}

  // The reply's status and body; status 0 when the request failed.
  asio::awaitable<std::pair<unsigned, std::string>> send(http::verb method, std::string target,
                                                          std::string body) {
    auto executor = co_await asio::this_coro::executor;
    if (!stream_) {
      stream_.emplace(executor);
      auto [ec] = co_await stream_->async_connect(
          tcp::endpoint(asio::ip::address_v4::loopback(), port_), tuple_awaitable);
      if (ec) {
        stream_.reset();
        co_return std::pair{0u, std::string()};
      }
      stream_->socket().set_option(tcp::no_delay(true));
    }
    http::request<http::string_body> request{method, target, 11};
    request.set(http::field::host, "127.0.0.1");
    if (!body.empty()) request.set(http::field::content_type, "application/json");
    request.body() = std::move(body);
    request.prepare_payload();
    stream_->expires_after(std::chrono::seconds(10));
    auto [write_ec, written] = co_await http::async_write(*stream_, request, tuple_awaitable);
    http::response<http::string_body> reply;
    boost::system::error_code read_ec = write_ec;
    if (!write_ec) {
      auto [ec, n] = co_await http::async_read(*stream_, buffer_, reply, tuple_awaitable);
      read_ec = ec;
    }
    if (read_ec || !reply.keep_alive()) stream_.reset();
    if (read_ec) co_return std::pair{0u, std::string()};
    co_return std::pair{reply.result_int(), std::move(reply.body())};
  }

 private:
  std::uint16_t port_;
  std::optional<beast::tcp_stream> stream_;
  beast::flat_buffer buffer_;
};

// The join conversation spoken to the daemon directly: hello, welcome, join_party, party_state.
asio::awaitable<bool> join_directly(std::uint16_t port, std::string name) {
  auto executor = co_await asio::this_coro::executor;
  beast::websocket::stream<beast::tcp_stream> ws(executor);
  auto& lowest = beast::get_lowest_layer(ws);
  lowest.expires_after(std::chrono::seconds(10));
  auto [connect_ec] = co_await lowest.async_connect(
      tcp::endpoint(asio::ip::address_v4::loopback(), port), tuple_awaitable);
  if (connect_ec) co_return false;
  lowest.socket().set_option(tcp::no_delay(true));
  auto [handshake_ec] = co_await ws.async_handshake("127.0.0.1", "/", tuple_awaitable);
  if (handshake_ec) co_return false;
  lowest.expires_never();
  ws.text(true);
  const std::string hello = R"({"type":"hello","role":"overlay"})";
  const std::string join = R"({"type":"join_party","name":")" + name + "\"}";
  for (const auto& [send, awaited] : {std::pair{&hello, "\"welcome\""},
                                      std::pair{&join, "\"party_state\""}}) {
    auto [write_ec, n] = co_await ws.async_write(asio::buffer(*send), tuple_awaitable);
    if (write_ec) co_return false;
    for (;;) {
      beast::flat_buffer frame;
      auto [read_ec, size] = co_await ws.async_read(frame, tuple_awaitable);
      if (read_ec) co_return false;
      if (beast::buffers_to_string(frame.data()).find(awaited) != std::string::npos) break;
    }
  }
  // The join is complete once the party_state has arrived; a failed close does not undo it.
  std::ignore = co_await ws.async_close(beast::websocket::close_code::normal, tuple_awaitable);
  co_return true;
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

  // Each phase has its own event loop, made before the connections that live on it.
  asio::io_context direct_loop(1);
  std::vector<int> rounds(static_cast<std::size_t>(clients), 0);
  Figures direct = run(direct_loop, clients, seconds, [&](int c, Figures& f) -> asio::awaitable<void> {
    std::string name = "direct-" + std::to_string(c) + "-" +
                       std::to_string(rounds[static_cast<std::size_t>(c)]++);
    auto start = steady::now();
    std::string sent_name = name;
    bool joined = co_await join_directly(daemon.port(), std::move(sent_name));
    sent.take(name);
    if (!joined) {
      ++f.failures;
      co_return;
    }
    f.latency_us.push_back(micros(steady::now() - start));
  });

  asio::io_context join_loop(1);
  std::vector<Phone> phones;
  for (int c = 0; c < clients; ++c) phones.emplace_back(port);
  Figures joins = run(join_loop, clients, seconds, [&](int c, Figures& f) -> asio::awaitable<void> {
    std::string target = "/api/profiles/bench-" + std::to_string(c) + "/join";
    auto start = steady::now();
    // Named arguments: GCC 12 mishandles temporaries inside a co_await expression.
    std::string request_body = join_body;
    auto [status, body] = co_await phones[static_cast<std::size_t>(c)].send(
        http::verb::post, std::move(target), std::move(request_body));
    auto done = steady::now();
    auto sent_at = sent.take("player-" + std::to_string(c));
    if (status != 200 || body.find(R"("status":"joined")") == std::string::npos ||
        body.find(R"("player_id":null)") != std::string::npos || !sent_at) {
      ++f.failures;
      co_return;
    }
    f.latency_us.push_back(micros(done - start));
    f.added_us.push_back(micros(done - *sent_at));
  });

  asio::io_context store_loop(1);
  std::vector<Phone> store_phones;
  for (int c = 0; c < clients; ++c) store_phones.emplace_back(port);
  Figures store = run(store_loop, clients, seconds, [&](int c, Figures& f) -> asio::awaitable<void> {
    auto start = steady::now();
    std::string target = "/api/store";
    std::string no_body;
    auto [status, body] = co_await store_phones[static_cast<std::size_t>(c)].send(
        http::verb::get, std::move(target), std::move(no_body));
    if (status != 200) {
      ++f.failures;
      co_return;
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
