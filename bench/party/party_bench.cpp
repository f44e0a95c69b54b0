// The party as phones follow it: how long the server adds between the daemon and the phones.
//
// An in-process server follows the fake daemon; `subscribers` phones (10, 100 and 256 by
// default) read GET /api/party/events over loopback. The daemon sends numbered "party_state"
// messages, one every `gap` ms; each phone notes when it has read each party event. Measured:
//   - fan-out: from the daemon handing the message to its socket to each phone holding the
//     event (p50, p99 over every phone and message), beside the peer: the same message, read
//     by the same number of phones connected to the daemon directly over WebSocket;
//   - the server's CPU time per snapshot (its worker threads only, Linux; "n/a" elsewhere);
//   - a vote from a phone: from the phone sending POST /api/profiles/{id}/vote to the daemon
//     holding the "vote" frame, beside the peer: a WebSocket client sending the same frame to
//     the daemon directly;
//   - a game queued from a phone (16 and 100 phones following the party): from the phone
//     sending POST /api/profiles/{id}/queue to every phone holding the party with the new
//     entry, beside the peer: a WebSocket client sending the same "set_playlist" to the daemon
//     and as many clients of the daemon reading the "party_state" it answers with. Each
//     round takes the entry out again before the next.
// The phones and the direct clients are coroutines on one thread of their own. The phones speak
// from 127.0.1.x, 32 to an address (every 127/8 address is local on Linux; elsewhere give lo0
// those aliases first).
//
// Usage: party_bench [messages=200] [gap_ms=20] [subscriber counts...]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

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

#include <unistd.h>

#include "../phone_addresses.hpp"
#include "tovaro/protocol/messages.hpp"
#include "tovaro/protocol/types.hpp"
#include "tovaro/server/server.hpp"
#include "tovaro/testing/fake_daemon.hpp"
#include "tovaro/testing/http_client.hpp"

namespace {

using steady = std::chrono::steady_clock;
using namespace tovaro;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

const std::string A = "aaaaaaaa-0000-4000-8000-000000000001";

// The party of message `n`: its number in a player's name, a vote open for the vote runs.
std::string numbered_party(int n) {
  std::string party = testing::party_json({{A, "m" + std::to_string(n) + "_"}}, {{0, "local", A}});
  return R"({"active_session":{"id":"eeeeeeee-0000-4000-8000-000000000005","game":"jumpy",)"
         R"("phase":"finished"},)" +
         party.substr(1);
}

// The message number in a text, or -1.
int number_in(const std::string& text) {
  auto at = text.find("\"m");
  if (at == std::string::npos) return -1;
  return std::atoi(text.c_str() + at + 2);
}

// The queue rounds' party: Ann seated, a library of games "g0", "g1", ...; the round number
// is the number of the game waiting at the head of the playlist, or -1.
constexpr std::string_view head_marker = R"("entries":[{"game":"g)";
int queued_in(const std::string& text) {
  auto at = text.find(head_marker);
  if (at == std::string::npos) return -1;
  return std::atoi(text.c_str() + at + head_marker.size());
}

protocol::PartySnapshot queue_party(int games) {
  protocol::PartySnapshot party;
  party.players.push_back({*protocol::PlayerId::parse(A), "Ann"});
  party.seats.push_back({0, protocol::SeatOccupant::local(*protocol::PlayerId::parse(A)), {}});
  for (int i = 0; i < games; ++i) {
    party.library.push_back(
        {.id = protocol::GameId("g" + std::to_string(i)), .title = "Game " + std::to_string(i)});
  }
  return party;
}

// When each numbered message was handed to the daemon's socket, and when each reader had it.
struct Clock {
  std::mutex mutex;
  std::map<int, steady::time_point> sent;
  std::vector<std::pair<int, steady::time_point>> read;
  void sent_now(int n) {
    std::lock_guard lock(mutex);
    sent.emplace(n, steady::now());
  }
  void read_now(int n) {
    std::lock_guard lock(mutex);
    read.emplace_back(n, steady::now());
  }
  std::vector<double> delays_ms() {
    std::lock_guard lock(mutex);
    std::vector<double> out;
    for (auto& [n, at] : read) {
      auto it = sent.find(n);
      if (n >= 0 && it != sent.end()) {
        out.push_back(std::chrono::duration<double, std::milli>(at - it->second).count());
      }
    }
    return out;
  }
  void reset() {
    std::lock_guard lock(mutex);
    sent.clear();
    read.clear();
  }
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
  return values[index];
}

using tovaro::bench::phone_address;

// A phone reading the event stream: notes every party event's number. It counts as connected
// once the first event (the party the server holds) has arrived.
using Marker = int (*)(const std::string&);

asio::awaitable<void> phone(std::uint16_t port, int index, Clock* clock, int* connected,
                            Marker marker = number_in) {
  beast::tcp_stream stream(co_await asio::this_coro::executor);
  auto& socket = stream.socket();
  boost::system::error_code ec;
  socket.open(tcp::v4(), ec);
  if (!ec) socket.bind(tcp::endpoint(phone_address(index), 0), ec);
  if (ec) {
    std::fprintf(stderr, "phone %d: %s\n", index, ec.message().c_str());
    co_return;
  }
  auto [connect_ec] = co_await stream.async_connect(
      tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), tuple_awaitable);
  if (connect_ec) co_return;
  socket.set_option(tcp::no_delay(true));
  std::string request = "GET /api/party/events HTTP/1.1\r\nHost: bench\r\n\r\n";
  co_await asio::async_write(stream, asio::buffer(request), tuple_awaitable);
  bool counted = false;
  // Chunk framing is left in the text: only the events' numbers are looked for.
  std::string pending;
  std::array<char, 64 * 1024> buffer;
  for (;;) {
    auto [read_ec, n] = co_await stream.async_read_some(asio::buffer(buffer), tuple_awaitable);
    if (read_ec) co_return;
    pending.append(buffer.data(), n);
    for (auto end = pending.find("\n\n"); end != std::string::npos; end = pending.find("\n\n")) {
      std::string block = pending.substr(0, end);
      pending.erase(0, end + 2);
      if (block.find("event: party") == std::string::npos) continue;
      clock->read_now(marker(block));
      if (!counted) {
        counted = true;
        ++*connected;
      }
    }
  }
}

// The peer of a phone: a WebSocket client of the daemon itself.
asio::awaitable<void> direct_client(std::uint16_t port, Clock* clock, int* connected,
                                    Marker marker = number_in) {
  websocket::stream<beast::tcp_stream> ws(co_await asio::this_coro::executor);
  auto [ec] = co_await beast::get_lowest_layer(ws).async_connect(
      tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), tuple_awaitable);
  if (ec) co_return;
  beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true));
  auto [hs] = co_await ws.async_handshake("127.0.0.1", "/", tuple_awaitable);
  if (hs) co_return;
  std::string hello = R"({"type":"hello","role":"overlay"})";
  co_await ws.async_write(asio::buffer(hello), tuple_awaitable);
  ++*connected;
  beast::flat_buffer frame;
  for (;;) {
    auto [read_ec, n] = co_await ws.async_read(frame, tuple_awaitable);
    if (read_ec) co_return;
    std::string text = beast::buffers_to_string(frame.data());
    frame.consume(n);
    if (text.find("party_state") != std::string::npos) clock->read_now(marker(text));
  }
}

// CPU time (user + system) of the given threads of this process, in milliseconds.
double cpu_ms(const std::set<std::string>& threads) {
#if defined(__linux__)
  double total = 0;
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  for (const auto& tid : threads) {
    std::ifstream stat("/proc/self/task/" + tid + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    std::vector<std::string> values;
    while (fields >> field) values.push_back(field);
    if (values.size() > 12) total += (std::stod(values[11]) + std::stod(values[12])) / tick * 1000;
  }
  return total;
#else
  (void)threads;
  return -1;
#endif
}

std::set<std::string> thread_ids() {
  std::set<std::string> ids;
#if defined(__linux__)
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    ids.insert(entry.path().filename().string());
  }
#endif
  return ids;
}

struct Fanout {
  double p50 = 0, p99 = 0;
  std::size_t samples = 0;
};

// Starts `count` readers (`spawn(i)` puts the i-th on `clients`) on `thread`, and waits at
// most 10 s until every one holds its first event; false when some never did.
template <class Spawn>
bool start_readers(asio::io_context& clients, std::thread& thread, int count, const int& connected,
                   Spawn spawn) {
  for (int i = 0; i < count; ++i) spawn(i);
  thread = std::thread([&clients] { clients.run(); });
  const auto settle = steady::now() + std::chrono::seconds(10);
  while (connected < count && steady::now() < settle) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (connected < count) {
    std::fprintf(stderr, "only %d of %d readers connected\n", connected, count);
    clients.stop();
    thread.join();
    return false;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return true;
}

// Sends `messages` numbered party states, `gap` apart, and waits for the readers to settle.
Fanout run_fanout(testing::FakeDaemon& daemon, Clock& clock, int messages,
                  std::chrono::milliseconds gap, int first) {
  clock.reset();
  for (int i = 0; i < messages; ++i) {
    daemon.broadcast(testing::party_state_text(numbered_party(first + i)));
    std::this_thread::sleep_for(gap);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto delays = clock.delays_ms();
  return {percentile(delays, 0.5), percentile(delays, 0.99), delays.size()};
}

}  // namespace

int main(int argc, char** argv) {
  const int messages = argc > 1 ? std::atoi(argv[1]) : 200;
  const auto gap = std::chrono::milliseconds(argc > 2 ? std::atoi(argv[2]) : 20);
  std::vector<int> counts;
  for (int i = 3; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {10, 100, 256};

  Clock clock;
  auto observe = [&clock](const std::string& frame) {
    if (frame.find("party_state") != std::string::npos) clock.sent_now(number_in(frame));
  };
  std::mutex vote_mutex;
  std::vector<steady::time_point> vote_arrivals;
  // The queue rounds' party, which "set_playlist" changes and every connection then gets.
  // A library of the size of a party's evening, so that the party weighs what it would.
  constexpr int queue_games = 24;
  protocol::PartySnapshot queued = queue_party(queue_games);
  testing::FakeDaemon* daemon_of_queue = nullptr;
  auto respond = [&](const std::string& frame) -> std::vector<std::string> {
    if (frame.find(R"("type":"set_playlist")") != std::string::npos) {
      auto message = protocol::decode_client_message(frame);
      if (message && std::holds_alternative<protocol::client::SetPlaylist>(*message)) {
        queued.playlist.entries = std::get<protocol::client::SetPlaylist>(*message).entries;
        daemon_of_queue->broadcast(testing::party_state_text(protocol::to_json(queued)));
      }
      return {};
    }
    if (frame.find(R"("type":"vote")") != std::string::npos) {
      std::lock_guard lock(vote_mutex);
      vote_arrivals.push_back(steady::now());
    }
    if (frame.find(R"("type":"hello")") != std::string::npos) {
      return {testing::welcome_text(numbered_party(-1))};
    }
    return {};
  };
  testing::FakeDaemon daemon(testing::Script{}.on_send(observe).respond(respond));
  daemon_of_queue = &daemon;

  const auto before = thread_ids();
  server::ServerConfig config;
  config.address = "127.0.0.1";
  config.port = 0;
  config.threads = 1;
  config.root = std::filesystem::temp_directory_path();
  config.party.daemon_addr = daemon.address();
  config.party.max_subscribers = 1024;
  auto started = server::start_server(std::move(config));
  if (!started) {
    std::fprintf(stderr, "server: %s\n", started.error().message.c_str());
    return 1;
  }
  std::set<std::string> server_threads;
  for (const auto& id : thread_ids()) {
    if (!before.contains(id)) server_threads.insert(id);
  }
  const auto port = started->port();

  std::printf("party fan-out: %d messages, one every %lld ms\n", messages,
              static_cast<long long>(gap.count()));
  std::printf("%-12s %-28s %10s %10s %12s %16s\n", "subscribers", "path", "p50 ms", "p99 ms",
              "samples", "server CPU/msg");
  int next = 0;
  for (int count : counts) {
    Fanout through;
    for (bool direct : {false, true}) {
      asio::io_context clients;
      int connected = 0;
      std::thread client_thread;
      if (!start_readers(clients, client_thread, count, connected, [&](int i) {
            if (direct) {
              asio::co_spawn(clients, direct_client(daemon.port(), &clock, &connected),
                             asio::detached);
            } else {
              asio::co_spawn(clients, phone(port, i, &clock, &connected), asio::detached);
            }
          })) {
        return 1;
      }
      const double cpu_before = cpu_ms(server_threads);
      auto result = run_fanout(daemon, clock, messages, gap, next);
      const double cpu_after = cpu_ms(server_threads);
      next += messages;
      clients.stop();
      client_thread.join();
      char cpu[32] = "n/a";
      if (!direct && cpu_before >= 0) {
        std::snprintf(cpu, sizeof cpu, "%.3f ms", (cpu_after - cpu_before) / messages);
      } else if (direct) {
        std::snprintf(cpu, sizeof cpu, "-");
      }
      std::printf("%-12d %-28s %10.3f %10.3f %12zu %16s\n", count,
                  direct ? "daemon -> client (peer)" : "daemon -> server -> phone", result.p50,
                  result.p99, result.samples, cpu);
      if (!direct) {
        through = result;
      } else {
        std::printf("%-12s added by the server: p50 %.3f ms, p99 %.3f ms\n", "",
                    through.p50 - result.p50, through.p99 - result.p99);
      }
      std::fflush(stdout);
    }
  }

  // Votes: a phone's POST through the server, and the peer speaking to the daemon directly.
  started->state().with([](server::ServerState& s) {
    s.save_profile({"bench", "Ann", "#ff5555", "", {}});
    s.bound_players.insert_or_assign("bench", protocol::PlayerId::parse(A)->uuid());
  });
  const int votes = 300;
  std::vector<double> through_server, direct;
  // Waits (at most 100 ms) for the daemon to hold the vote sent at `sent`, and keeps its
  // latency in `samples`. The phone's 204 may come back before the daemon has read the frame:
  // without the wait that vote's arrival would be taken for the next one's.
  auto take_vote = [&](steady::time_point sent, std::vector<double>& samples) {
    for (int wait = 0; wait < 2000; ++wait) {
      {
        std::lock_guard lock(vote_mutex);
        if (!vote_arrivals.empty()) break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    std::lock_guard lock(vote_mutex);
    if (!vote_arrivals.empty()) {
      samples.push_back(
          std::chrono::duration<double, std::milli>(vote_arrivals.front() - sent).count());
    }
  };
  {
    testing::HttpClient http_client(port);
    for (int i = 0; i < votes; ++i) {
      {
        std::lock_guard lock(vote_mutex);
        vote_arrivals.clear();
      }
      const auto sent = steady::now();
      auto reply = http_client.post_json("/api/profiles/bench/vote", R"({"option":"skip"})");
      if (!reply || reply->status != 204) {
        std::fprintf(stderr, "vote failed\n");
        return 1;
      }
      take_vote(sent, through_server);
    }
  }
  {
    asio::io_context io;
    websocket::stream<beast::tcp_stream> ws(io);
    beast::get_lowest_layer(ws).connect(
        tcp::endpoint(asio::ip::make_address("127.0.0.1"), daemon.port()));
    beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true));
    ws.handshake("127.0.0.1", "/");
    ws.text(true);
    const std::string vote = R"({"type":"vote","player_id":")" + A + R"(","option":"skip"})";
    for (int i = 0; i < votes; ++i) {
      {
        std::lock_guard lock(vote_mutex);
        vote_arrivals.clear();
      }
      const auto sent = steady::now();
      ws.write(asio::buffer(vote));
      take_vote(sent, direct);
    }
  }
  std::printf("\nvote from a phone: %d votes, one at a time\n", votes);
  std::printf("%-34s %10s %10s\n", "path", "p50 ms", "p99 ms");
  std::printf("%-34s %10.3f %10.3f\n", "POST vote -> server -> daemon",
              percentile(through_server, 0.5), percentile(through_server, 0.99));
  std::printf("%-34s %10.3f %10.3f\n", "client -> daemon (peer)", percentile(direct, 0.5),
              percentile(direct, 0.99));
  std::printf("added by the server: p50 %.3f ms, p99 %.3f ms\n",
              percentile(through_server, 0.5) - percentile(direct, 0.5),
              percentile(through_server, 0.99) - percentile(direct, 0.99));

  // Queue rounds: the party with its library first, so that the server's party has the games.
  daemon.broadcast(testing::party_state_text(protocol::to_json(queued)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const int rounds = 200;
  std::printf("\nqueue add from a phone: %d rounds, each read by every phone\n", rounds);
  std::printf("%-12s %-34s %10s %10s %10s\n", "phones", "path", "p50 ms", "p99 ms", "samples");
  int round = 0;
  for (int count : {16, 100}) {
    Fanout through;
    for (bool peer : {false, true}) {
      asio::io_context clients;
      int connected = 0;
      std::thread client_thread;
      if (!start_readers(clients, client_thread, count, connected, [&](int i) {
            if (peer) {
              asio::co_spawn(clients, direct_client(daemon.port(), &clock, &connected, queued_in),
                             asio::detached);
            } else {
              asio::co_spawn(clients, phone(port, i, &clock, &connected, queued_in),
                             asio::detached);
            }
          })) {
        return 1;
      }
      clock.reset();
      testing::HttpClient http_client(port);
      asio::io_context io;
      websocket::stream<beast::tcp_stream> ws(io);
      if (peer) {
        beast::get_lowest_layer(ws).connect(
            tcp::endpoint(asio::ip::make_address("127.0.0.1"), daemon.port()));
        beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true));
        ws.handshake("127.0.0.1", "/");
        ws.text(true);
      }
      auto everyone_read = [&](int n) {
        std::lock_guard lock(clock.mutex);
        return std::ranges::count(clock.read, n, &std::pair<int, steady::time_point>::first) >=
               count;
      };
      std::vector<double> delays;
      for (int i = 0; i < rounds; ++i, ++round) {
        const int number = round % queue_games;
        const std::string game = "g" + std::to_string(number);
        clock.reset();
        clock.sent_now(number);
        if (peer) {
          ws.write(asio::buffer(
              protocol::to_json(protocol::client::SetPlaylist{{{protocol::GameId(game), "x"}}})));
        } else {
          auto reply =
              http_client.post_json("/api/profiles/bench/queue", "{\"game\":\"" + game + "\"}");
          if (!reply || reply->status != 204) {
            std::fprintf(stderr, "queue add failed: %u\n", reply ? reply->status : 0u);
            return 1;
          }
        }
        for (int wait = 0; wait < 4000 && !everyone_read(number); ++wait) {
          std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        // Each phone's first reading of the round's entry (each phone reads it once).
        for (double delay : clock.delays_ms()) delays.push_back(delay);
        // The entry goes again, so that every round adds to the same empty queue.
        if (peer) {
          ws.write(asio::buffer(protocol::to_json(protocol::client::SetPlaylist{})));
        } else {
          tovaro::testing::HttpRequest out{.method = "DELETE",
                                           .target = "/api/profiles/bench/queue/" + game,
                                           .headers = {},
                                           .body = {}};
          auto reply = http_client.send(out);
          if (!reply || reply->status != 204) {
            std::fprintf(stderr, "take out failed\n");
            return 1;
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      Fanout result{percentile(delays, 0.5), percentile(delays, 0.99), delays.size()};
      clients.stop();
      client_thread.join();
      std::printf("%-12d %-34s %10.3f %10.3f %10zu\n", count,
                  peer ? "set_playlist -> daemon -> client" : "POST queue -> server -> phone",
                  result.p50, result.p99, result.samples);
      if (!peer) {
        through = result;
      } else {
        std::printf("%-12s added by the server: p50 %.3f ms, p99 %.3f ms\n", "",
                    through.p50 - result.p50, through.p99 - result.p99);
      }
      std::fflush(stdout);
    }
  }
  return 0;
}
