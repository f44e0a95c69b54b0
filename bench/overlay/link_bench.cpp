// How long a command takes from OverlayApp::send to the daemon: the link woken by the command
// channel, against the same link relying only on its 100 ms poll, in the same run.
//
//   overlay_link_bench [commands]        (default 1000; the polling peer sends a fifth)

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "tovaro/overlay/app.hpp"
#include "tovaro/overlay/net.hpp"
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

// Commands are sent one at a time, each after a pause spread evenly over [0, `gap`), so they
// land at every point of the session's sleep.
Result measure(overlay::net::Wakeup wakeup, std::size_t count, std::chrono::microseconds gap) {
  auto arrivals = std::make_shared<Arrivals>();
  testing::FakeDaemon daemon(testing::Script()
                                 .welcome(testing::party_json({}))
                                 .respond([arrivals](const std::string& frame) {
                                   arrivals->record(frame);
                                   return std::vector<std::string>{};
                                 }));

  auto channels = overlay::make_channels();
  overlay::OverlayApp::Parts parts;
  overlay::OverlayApp app(std::move(channels.event_receiver), std::move(channels.command_sender),
                          std::move(parts));
  boost::asio::io_context io(1);
  overlay::net::spawn(io, daemon.address(), std::move(channels.event_sender),
                      std::move(channels.command_receiver), wakeup);
  std::thread link([&] { io.run(); });

  for (int i = 0; i < 500 && !app.connected(); ++i) {
    app.update();
    std::this_thread::sleep_for(10ms);
  }
  Result result;
  std::vector<double> latencies_us;
  if (app.connected()) {
    for (std::size_t i = 0; i < count; ++i) {
      std::this_thread::sleep_for(gap * static_cast<long>((i * 7919) % 1000) / 1000);
      const auto sent = Clock::now();
      app.send(protocol::client::PlayNext{protocol::GameId("game-" + std::to_string(i))});
      if (!arrivals->wait_for(i + 1, 2s)) {
        std::fprintf(stderr, "command %zu did not arrive within 2 s\n", i);
        break;
      }
      std::lock_guard lock(arrivals->mutex);
      latencies_us.push_back(
          std::chrono::duration<double, std::micro>(arrivals->times[i] - sent).count());
    }
  }
  io.stop();
  link.join();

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

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000;
  const Result woken = measure(overlay::net::Wakeup::on_send, count, 1ms);
  const Result polled =
      measure(overlay::net::Wakeup::poll_only, std::max<std::size_t>(count / 5, 1), 100ms);

  std::printf("OverlayApp::send -> frame at the daemon (loopback WebSocket, fake daemon)\n");
  std::printf("%-28s %9s %12s %12s %12s\n", "link", "commands", "p50 (us)", "p99 (us)", "max (us)");
  std::printf("%-28s %9zu %12.1f %12.1f %12.1f\n", "woken on send", woken.count, woken.p50_us,
              woken.p99_us, woken.max_us);
  std::printf("%-28s %9zu %12.1f %12.1f %12.1f\n", "100 ms poll only (peer)", polled.count,
              polled.p50_us, polled.p99_us, polled.max_us);
  std::printf("%-28s %9s %12.1f %12.1f\n", "polling bound", "", 100000.0, 100000.0);
  if (woken.p50_us > 0 && woken.p99_us > 0) {
    std::printf("ratio poll/woken: p50 %.0fx, p99 %.0fx; p99 goal < 1000 us: %s\n",
                polled.p50_us / woken.p50_us, polled.p99_us / woken.p99_us,
                woken.p99_us < 1000 ? "met" : "missed");
  }
  return 0;
}
