// How long a command takes from OverlayApp::send to the daemon (the fake daemon, over
// loopback), against the peer measured in the same run: a bare Beast WebSocket client writing
// the same frame straight from the sending thread. The difference is what the overlay's link
// adds: the command channel, waking the link's thread and its writer.
//
//   overlay_link_bench [commands]        (default 1000 for each)

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>

#include "tovaro/overlay/app.hpp"
#include "tovaro/overlay/net.hpp"
#include "tovaro/protocol/messages.hpp"
#include "tovaro/testing/fake_daemon.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace overlay = tovaro::overlay;
namespace protocol = tovaro::protocol;
namespace testing = tovaro::testing;

// Arrival times of the commands the daemon receives (hello excluded).
struct Arrivals {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Clock::time_point> times;

  void record(const std::string& frame) {
    const auto now = Clock::now();
    if (frame.find(R"("type":"play_next")") == std::string::npos) return;
    std::lock_guard lock(mutex);
    times.push_back(now);
    changed.notify_all();
  }
  bool wait_for(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return times.size() >= count; });
  }
};

struct Result {
  double p50_us = 0;
  double p99_us = 0;
  double max_us = 0;
  std::size_t count = 0;
};

testing::FakeDaemon counting_daemon(const std::shared_ptr<Arrivals>& arrivals) {
  return testing::FakeDaemon(testing::Script()
                                 .welcome(testing::party_json({}))
                                 .respond([arrivals](const std::string& frame) {
                                   arrivals->record(frame);
                                   return std::vector<std::string>{};
                                 }));
}

protocol::ClientMessage command(std::size_t i) {
  return protocol::client::PlayNext{protocol::GameId("game-" + std::to_string(i))};
}

// Commands are sent one at a time by `send`, each after a pause spread evenly over
// [0, `gap`), so they land at every point of the receiving side's sleep.
Result timed(const std::function<void(std::size_t)>& send, Arrivals& arrivals, std::size_t count,
             std::chrono::microseconds gap) {
  Result result;
  std::vector<double> latencies_us;
  for (std::size_t i = 0; i < count; ++i) {
    std::this_thread::sleep_for(gap * static_cast<long>((i * 7919) % 1000) / 1000);
    const auto sent = Clock::now();
    send(i);
    if (!arrivals.wait_for(i + 1, 2s)) {
      std::fprintf(stderr, "command %zu did not arrive within 2 s\n", i);
      break;
    }
    std::lock_guard lock(arrivals.mutex);
    latencies_us.push_back(
        std::chrono::duration<double, std::micro>(arrivals.times[i] - sent).count());
  }

  if (latencies_us.empty()) return result;
  std::sort(latencies_us.begin(), latencies_us.end());
  auto at = [&](double q) {
    return latencies_us[std::min(latencies_us.size() - 1,
                                 static_cast<std::size_t>(q * latencies_us.size()))];
  };
  result.p50_us = at(0.50);
  result.p99_us = at(0.99);
  result.max_us = latencies_us.back();
  result.count = latencies_us.size();
  return result;
}

// The overlay's link, driven by the app as the overlay drives it.
Result measure_link(std::size_t count, std::chrono::microseconds gap) {
  auto arrivals = std::make_shared<Arrivals>();
  auto daemon = counting_daemon(arrivals);
  auto channels = overlay::make_channels();
  overlay::OverlayApp::Parts parts;
  overlay::OverlayApp app(std::move(channels.event_receiver), std::move(channels.command_sender),
                          std::move(parts));
  boost::asio::io_context io(1);
  overlay::net::spawn(io, daemon.address(), std::move(channels.event_sender),
                      std::move(channels.command_receiver));
  std::thread link([&] { io.run(); });
  for (int i = 0; i < 500 && !app.connected(); ++i) {
    app.update();
    std::this_thread::sleep_for(10ms);
  }
  Result result;
  if (app.connected()) {
    result = timed([&](std::size_t i) { app.send(command(i)); }, *arrivals, count, gap);
  }
  io.stop();
  link.join();
  return result;
}

// The peer: a plain WebSocket client that writes each frame itself, synchronously.
Result measure_bare(std::size_t count, std::chrono::microseconds gap) {
  namespace beast = boost::beast;
  auto arrivals = std::make_shared<Arrivals>();
  auto daemon = counting_daemon(arrivals);
  const std::string address = daemon.address();
  const auto colon = address.rfind(':');
  boost::asio::io_context io(1);
  boost::asio::ip::tcp::resolver resolver(io);
  beast::websocket::stream<beast::tcp_stream> ws(io);
  beast::get_lowest_layer(ws).connect(
      resolver.resolve(address.substr(0, colon), address.substr(colon + 1)));
  ws.handshake(address, "/");
  ws.text(true);
  ws.write(
      boost::asio::buffer(protocol::to_json(protocol::ClientMessage{protocol::client::Hello{}})));
  return timed([&](std::size_t i) { ws.write(boost::asio::buffer(protocol::to_json(command(i)))); },
               *arrivals, count, gap);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000;
  const Result link = measure_link(count, 1ms);
  const Result bare = measure_bare(count, 1ms);

  std::printf("send -> frame at the daemon (loopback WebSocket, fake daemon)\n");
  std::printf("%-28s %9s %12s %12s %12s\n", "sender", "commands", "p50 (us)", "p99 (us)",
              "max (us)");
  std::printf("%-28s %9zu %12.1f %12.1f %12.1f\n", "overlay link (OverlayApp)", link.count,
              link.p50_us, link.p99_us, link.max_us);
  std::printf("%-28s %9zu %12.1f %12.1f %12.1f\n", "bare WebSocket write (peer)", bare.count,
              bare.p50_us, bare.p99_us, bare.max_us);
  if (bare.p50_us > 0 && bare.p99_us > 0) {
    std::printf("ratio link/bare: p50 %.2fx, p99 %.2fx; link p99 goal < 1000 us: %s\n",
                link.p50_us / bare.p50_us, link.p99_us / bare.p99_us,
                link.p99_us < 1000 ? "met" : "missed");
  }
  return 0;
}
