#pragma once
// A dev daemon on a free loopback port, served on its own thread for one test.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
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
    thread_ = std::thread([this] { ioc_.run(); });
  }
  ~RunningDaemon() {
    daemon_->stop();
    ioc_.stop();
    thread_.join();
    daemon_.reset();
  }
  RunningDaemon(const RunningDaemon&) = delete;
  RunningDaemon& operator=(const RunningDaemon&) = delete;

  std::uint16_t port() const { return daemon_->port(); }

 private:
  boost::asio::io_context ioc_{1};
  std::unique_ptr<DevDaemon> daemon_;
  std::thread thread_;
};

}  // namespace tovaro::dev_daemon::test
