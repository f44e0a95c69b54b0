// Join bridge throughput and latency with a daemon that answers at once.
//
// `clients` phones each join over and over for `seconds` through an in-process server whose
// daemon is the fake daemon answering "welcome" on hello and, on join_party, a "party_state"
// listing a new player of the name sent. Measured:
//   - joins per second and the latency of one join (HTTP request to reply), with the phones
//     joining back to back (the server overrun: every phone always has a join under way),
//     again with each phone joining on a fixed schedule at half the rate that run reached, and
//     at that rate in bursts: all phones joining at the same instant;
//   - added latency: from the daemon writing that "party_state" to the HTTP reply arriving
//     at the phone's socket (the server's share once the awaited message exists). The arrival
//     is the kernel's receive timestamp of the reply, so the time the phones' own event loop
//     takes to get round to reading it is not counted; the time to the phone holding the parsed
//     reply is shown as well.
// and, as peers in the same run with the same clients:
//   - the same conversation spoken to the daemon directly over WebSocket (no server);
//   - GET /api/store on the same server (a route that never leaves the process).
//
// The clients are coroutines on one thread of their own (one keep-alive HTTP connection each),
// so that the process runs a few busy threads (server, daemon, clients) instead of a hundred,
// and the figures show the server rather than client wake-ups. The phones speak from
// 127.0.1.x, 32 an address (see phone_addresses.hpp), so that the server's cap on connections
// from one address refuses none of them. A row with any failed join is not a measurement: it
// is printed as refused, without figures, and the program ends with status 1.
//
// Where the threads run: by default the server runs one worker on a core of its own and the
// phones and the fake daemon share the other cores, as a server would whose clients are
// elsewhere (phones) or mostly idle (the daemon). Otherwise, on two cores, the server's queue
// waits for the load generator's time slices, and the server is measured less than the
// machine's scheduler. --shared-cores runs everything everywhere instead (a worker per core).
//
// Usage: join_bench [client counts=16,100] [seconds=5] [--shared-cores]
//   e.g. join_bench 16,100 5: every row for 16 phones, then every row for 100.
#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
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
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <variant>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>

#include "../phone_addresses.hpp"
#include "tovaro/protocol/messages.hpp"
#include "tovaro/server/server.hpp"
#include "tovaro/testing/fake_daemon.hpp"

namespace {

using steady = std::chrono::steady_clock;
// The kernel stamps arriving data with the wall clock, so the added latency is taken on it.
using wall = std::chrono::system_clock;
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
  void record(const std::string& name, wall::time_point at) {
    std::lock_guard lock(mutex_);
    sent_[name] = at;
  }
  std::optional<wall::time_point> take(const std::string& name) {
    std::lock_guard lock(mutex_);
    auto it = sent_.find(name);
    if (it == sent_.end()) return std::nullopt;
    auto at = it->second;
    sent_.erase(it);
    return at;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, wall::time_point> sent_;
};

// The party_state's time is when the daemon began writing it: the fake daemon's own queue
// between making it and writing it is not the server's doing.
testing::Script answering_daemon(SentTimes& sent) {
  auto ids = std::make_shared<boost::uuids::random_generator>();
  return testing::Script{}
      .respond([ids](const std::string& frame) {
        auto message = protocol::decode_client_message(frame);
        if (!message) return std::vector<std::string>{};
        if (std::holds_alternative<protocol::client::Hello>(*message)) {
          return std::vector<std::string>{testing::welcome_text(kEmptyParty)};
        }
        auto* join = std::get_if<protocol::client::JoinParty>(&*message);
        if (join == nullptr) return std::vector<std::string>{};
        std::string party = testing::party_json({{boost::uuids::to_string((*ids)()), join->name}});
        return std::vector<std::string>{testing::party_state_text(party)};
      })
      .on_send([&sent](const std::string& frame) {
        const auto sent_at = wall::now();
        auto message = protocol::decode_server_message(frame);
        if (!message) return;
        auto* state = std::get_if<protocol::server::PartyState>(&*message);
        if (state == nullptr) return;
        for (const auto& player : state->party.players) sent.record(player.name, sent_at);
      });
}

struct Figures {
  std::vector<double> latency_us;
  std::vector<double> added_us;         // to the reply's arrival at the phone's socket
  std::vector<double> added_parsed_us;  // to the phone holding the parsed reply
  std::size_t failures = 0;
  double seconds = 0;
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[index];
}

template <class Duration>
double micros(Duration d) {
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
    all.added_parsed_us.insert(all.added_parsed_us.end(), f.added_parsed_us.begin(),
                               f.added_parsed_us.end());
    all.failures += f.failures;
  }
  return all;
}

// When the first byte now waiting on `socket` arrived, by the kernel's receive timestamp.
std::optional<wall::time_point> arrival_of_waiting_data(int socket) {
  char byte;
  iovec vector{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
  msghdr message{};
  message.msg_iov = &vector;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  if (::recvmsg(socket, &message, MSG_PEEK | MSG_DONTWAIT) <= 0) return std::nullopt;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
      timespec at;
      std::memcpy(&at, CMSG_DATA(c), sizeof at);
      return wall::time_point(std::chrono::duration_cast<wall::duration>(
          std::chrono::seconds(at.tv_sec) + std::chrono::nanoseconds(at.tv_nsec)));
    }
  }
  return std::nullopt;
}

struct Reply {
  unsigned status = 0;  // 0 when the request failed
  std::string body;
  std::optional<wall::time_point> arrived;  // when the reply reached the phone's socket
};

// One phone: a keep-alive HTTP connection to the server from the phone's own address, opened
// again when it breaks.
class Phone {
 public:
  Phone(std::uint16_t port, int index) : port_(port), address_(bench::phone_address(index)) {}

  asio::awaitable<Reply> send(http::verb method, std::string target, std::string body) {
    auto executor = co_await asio::this_coro::executor;
    if (!stream_) {
      stream_.emplace(executor);
      boost::system::error_code bound;
      stream_->socket().open(tcp::v4(), bound);
      if (!bound) stream_->socket().bind(tcp::endpoint(address_, 0), bound);
      if (bound) {
        stream_.reset();
        co_return Reply{};
      }
      auto [ec] = co_await stream_->async_connect(
          tcp::endpoint(asio::ip::address_v4::loopback(), port_), tuple_awaitable);
      if (ec) {
        stream_.reset();
        co_return Reply{};
      }
      stream_->socket().set_option(tcp::no_delay(true));
      int on = 1;
      ::setsockopt(stream_->socket().native_handle(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    }
    http::request<http::string_body> request{method, target, 11};
    request.set(http::field::host, "127.0.0.1");
    if (!body.empty()) request.set(http::field::content_type, "application/json");
    request.body() = std::move(body);
    request.prepare_payload();
    stream_->expires_after(std::chrono::seconds(10));
    auto [write_ec, written] = co_await http::async_write(*stream_, request, tuple_awaitable);
    boost::system::error_code read_ec = write_ec;
    Reply result;
    if (!read_ec) {
      auto [ec] = co_await stream_->socket().async_wait(tcp::socket::wait_read, tuple_awaitable);
      read_ec = ec;
      result.arrived = arrival_of_waiting_data(stream_->socket().native_handle());
    }
    http::response<http::string_body> reply;
    if (!read_ec) {
      auto [ec, n] = co_await http::async_read(*stream_, buffer_, reply, tuple_awaitable);
      read_ec = ec;
    }
    if (read_ec || !reply.keep_alive()) stream_.reset();
    if (read_ec) co_return Reply{};
    result.status = reply.result_int();
    result.body = std::move(reply.body());
    co_return result;
  }

 private:
  std::uint16_t port_;
  asio::ip::address address_;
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
  for (const auto& [send, awaited] :
       {std::pair{&hello, "\"welcome\""}, std::pair{&join, "\"party_state\""}}) {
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

// How the phones' turns are placed when they join on a schedule.
enum class Turns {
  spread,    // evenly over the interval
  together,  // all phones at the same instant: bursts of `clients` joins
};

// Every phone joins its own profile over and over: back to back, or once per `interval`
// each when one is given.
Figures run_joins(int clients, int seconds, std::uint16_t port, const std::string& join_body,
                  SentTimes& sent, std::optional<steady::duration> interval,
                  Turns turns = Turns::spread) {
  asio::io_context loop(1);
  std::vector<Phone> phones;
  std::vector<steady::time_point> next_turn;
  const auto first = steady::now();
  for (int c = 0; c < clients; ++c) {
    phones.emplace_back(port, c);
    const auto offset = turns == Turns::spread ? interval.value_or(steady::duration{}) * c / clients
                                               : steady::duration{};
    next_turn.push_back(first + offset);
  }
  return run(loop, clients, seconds, [&](int c, Figures& f) -> asio::awaitable<void> {
    const auto i = static_cast<std::size_t>(c);
    if (interval) {
      asio::steady_timer turn(loop, next_turn[i]);
      co_await turn.async_wait(tuple_awaitable);
      next_turn[i] += *interval;
    }
    std::string target = "/api/profiles/bench-" + std::to_string(c) + "/join";
    auto start = steady::now();
    // Named arguments: GCC 12 mishandles temporaries inside a co_await expression.
    std::string request_body = join_body;
    Reply reply =
        co_await phones[i].send(http::verb::post, std::move(target), std::move(request_body));
    auto done = steady::now();
    auto parsed_at = wall::now();
    auto sent_at = sent.take("player-" + std::to_string(c));
    if (reply.status != 200 || reply.body.find(R"("status":"joined")") == std::string::npos ||
        reply.body.find(R"("player_id":null)") != std::string::npos || !sent_at || !reply.arrived) {
      ++f.failures;
      co_return;
    }
    f.latency_us.push_back(micros(done - start));
    f.added_us.push_back(micros(*reply.arrived - *sent_at));
    f.added_parsed_us.push_back(micros(parsed_at - *sent_at));
  });
}

// Lets the calling thread, and the threads it starts from now on, run on cores [first, end).
void run_on_cores(unsigned first, unsigned end) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (unsigned core = first; core < end; ++core) CPU_SET(core, &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

// A row with failures measured something else than the join (refusals, timeouts): it is
// refused, and the run ends with status 1.
bool refused(const char* what, const Figures& f) {
  if (f.failures == 0) return false;
  std::printf("%-34s refused: %zu of %zu requests failed\n", what, f.failures,
              f.failures + f.latency_us.size());
  return true;
}

bool print(const char* what, const Figures& f, double peer_rate) {
  if (refused(what, f)) return false;
  double rate = static_cast<double>(f.latency_us.size()) / f.seconds;
  std::printf("%-34s %9.0f/s  %6.2fx  p50 %8.0f us  p99 %8.0f us\n", what, rate,
              peer_rate > 0 ? rate / peer_rate : 1.0, percentile(f.latency_us, 0.50),
              percentile(f.latency_us, 0.99));
  return true;
}

// Every row for `clients` phones; false when a row was refused for its failures.
bool measure(int clients, int seconds, std::uint16_t port, testing::FakeDaemon& daemon,
             SentTimes& sent) {
  const std::string join_body = R"({"daemon_addr":")" + daemon.address() + "\"}";
  std::printf("\n%d concurrent phones, %d s per row\n", clients, seconds);

  // Each phase has its own event loop, made before the connections that live on it.
  asio::io_context direct_loop(1);
  std::vector<int> rounds(static_cast<std::size_t>(clients), 0);
  Figures direct =
      run(direct_loop, clients, seconds, [&](int c, Figures& f) -> asio::awaitable<void> {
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

  Figures joins = run_joins(clients, seconds, port, join_body, sent, std::nullopt);
  // The same phones at half the rate the server just managed, each joining on a fixed
  // schedule: the added latency of a busy server that is not overrun.
  const double paced_rate =
      std::max(1.0, 0.5 * static_cast<double>(joins.latency_us.size()) / joins.seconds);
  const auto interval = std::chrono::duration_cast<steady::duration>(
      std::chrono::duration<double>(clients / paced_rate));
  Figures paced = run_joins(clients, seconds, port, join_body, sent, interval);
  Figures bursts = run_joins(clients, seconds, port, join_body, sent, interval, Turns::together);

  asio::io_context store_loop(1);
  std::vector<Phone> store_phones;
  for (int c = 0; c < clients; ++c) store_phones.emplace_back(port, c);
  Figures store =
      run(store_loop, clients, seconds, [&](int c, Figures& f) -> asio::awaitable<void> {
        auto start = steady::now();
        std::string target = "/api/store";
        std::string no_body;
        Reply reply = co_await store_phones[static_cast<std::size_t>(c)].send(
            http::verb::get, std::move(target), std::move(no_body));
        if (reply.status != 200) {
          ++f.failures;
          co_return;
        }
        f.latency_us.push_back(micros(steady::now() - start));
      });

  double direct_rate = static_cast<double>(direct.latency_us.size()) / direct.seconds;
  std::printf("%-34s %11s  %7s\n", "", "rate", "vs direct");
  bool whole = print("daemon spoken to directly (peer)", direct, direct_rate);
  whole = print("POST /api/profiles/:id/join", joins, direct_rate) && whole;
  whole = print("  ... paced at half that rate", paced, direct_rate) && whole;
  whole = print("  ... same rate, all phones at once", bursts, direct_rate) && whole;
  const bool store_whole = print("GET /api/store (peer)", store, direct_rate);
  whole = store_whole && whole;
  // The peer for the added latency is a whole GET /api/store round trip in the same run.
  std::printf(
      "added latency, party_state -> HTTP reply at the phone's socket (p99 vs a GET "
      "/api/store round trip's p99):\n");
  for (const auto& [what, f] : {std::pair{"back to back", &joins}, std::pair{"paced", &paced},
                                std::pair{"bursts", &bursts}}) {
    if (f->failures > 0) {
      std::printf("  %-13s refused: %zu failed joins\n", what, f->failures);
      continue;
    }
    const double peer_p99 = store_whole ? percentile(store.latency_us, 0.99) : 0;
    std::printf(
        "  %-13s p50 %5.0f us  p99 %5.0f us  (%.2fx)  %zu joins;  to the parsed reply: "
        "p50 %5.0f us  p99 %5.0f us\n",
        what, percentile(f->added_us, 0.50), percentile(f->added_us, 0.99),
        peer_p99 > 0 ? percentile(f->added_us, 0.99) / peer_p99 : 0.0, f->added_us.size(),
        percentile(f->added_parsed_us, 0.50), percentile(f->added_parsed_us, 0.99));
  }
  return whole;
}

// "16,100" → {16, 100}; empty when any count is not a positive number.
std::vector<int> client_counts(std::string_view text) {
  std::vector<int> counts;
  while (!text.empty()) {
    const auto comma = text.find(',');
    const std::string one(text.substr(0, comma));
    const int count = std::atoi(one.c_str());
    if (count <= 0) return {};
    counts.push_back(count);
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
  }
  return counts;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  const bool shared_cores = std::erase(args, "--shared-cores") > 0;
  const auto counts = client_counts(args.size() > 0 ? args[0] : "16,100");
  const int seconds = args.size() > 1 ? std::atoi(args[1].data()) : 5;
  if (counts.empty() || seconds <= 0 || args.size() > 2) {
    std::fprintf(stderr, "usage: join_bench [client counts=16,100] [seconds] [--shared-cores]\n");
    return 2;
  }
  const unsigned cores = std::thread::hardware_concurrency();
  const bool own_core = !shared_cores && cores >= 2;

  server::ServerConfig config;
  // A server worker started from this thread runs where this thread may run.
  if (own_core) {
    config.threads = 1;
    run_on_cores(cores - 1, cores);
  }
  config.address = "127.0.0.1";
  config.port = 0;
  config.root = std::filesystem::temp_directory_path() / "tovaro-bench-no-root";
  auto server = server::start_server(std::move(config));
  if (!server) {
    std::fprintf(stderr, "server did not start: %s\n", server.error().message.c_str());
    return 1;
  }
  // The fake daemon's thread, and the phones on this one, keep off the server's core.
  if (own_core) run_on_cores(0, cores - 1);
  SentTimes sent;
  testing::FakeDaemon daemon(answering_daemon(sent));

  const int most = *std::ranges::max_element(counts);
  for (int c = 0; c < most; ++c) {
    std::string id = "bench-" + std::to_string(c);
    server->state().with([&](server::ServerState& s) {
      s.save_profile({id, "player-" + std::to_string(c), "#6366f1", "", {}});
    });
  }

  std::printf("join bench: %u cores; %s\n", cores,
              own_core ? "the server's one worker on a core of its own, the phones and the fake "
                         "daemon on the others"
                       : "server (a worker per core), phones and fake daemon sharing every core");
  bool whole = true;
  for (int clients : counts)
    whole = measure(clients, seconds, server->port(), daemon, sent) && whole;
  return whole ? 0 : 1;
}
