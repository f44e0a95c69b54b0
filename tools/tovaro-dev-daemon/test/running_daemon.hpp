#pragma once
// A dev daemon on a free loopback port, served on its own thread for one test.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <tovaro/dev_daemon/daemon.hpp>
#include <tovaro/dev_daemon/options.hpp>

namespace tovaro::dev_daemon::test {

class RunningDaemon {
 public:
  explicit RunningDaemon(Timing timing = {}) {
    auto started = DevDaemon::start(ioc_, *parse_listen_address("127.0.0.1:0"), timing);
    if (!started) throw std::runtime_error("dev daemon did not start: " + started.error());
    daemon_ = std::move(*started);
    ran_out_ = ran_out_promise_.get_future();
    thread_ = std::thread([this] {
      ioc_.run();
      ran_out_promise_.set_value();
    });
  }
  // The stopped daemon's connections and timers end by themselves and the runtime runs out of
  // work; it must get to run those last steps, or a WebSocket operation left parked inside its
  // stream keeps the connection alive for ever.
  ~RunningDaemon() {
    daemon_->stop();
    if (ran_out_.wait_for(std::chrono::seconds(2)) != std::future_status::ready) ioc_.stop();
    thread_.join();
    daemon_.reset();
  }
  RunningDaemon(const RunningDaemon&) = delete;
  RunningDaemon& operator=(const RunningDaemon&) = delete;

  std::uint16_t port() const { return daemon_->port(); }

 private:
  boost::asio::io_context ioc_{1};
  std::unique_ptr<DevDaemon> daemon_;
  std::promise<void> ran_out_promise_;
  std::future<void> ran_out_;
  std::thread thread_;
};

}  // namespace tovaro::dev_daemon::test
