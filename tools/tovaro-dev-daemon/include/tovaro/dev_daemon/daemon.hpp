#pragma once
// The dev daemon's WebSocket server: a stand-in party host for development and demos.
//
// Every connection is served on the given io_context, which must be run by one thread (the
// party has no lock). Each text frame is read as a client message: "hello" is answered with
// "welcome" on that connection; a message that changes the party is followed by
// "party_state" to every open connection; a message that cannot be read or applied gets an
// "error" back on its connection, which stays open. A started game prepares for
// `start_delay`, reporting its loading progress in ten even steps (each a "party_state"),
// then runs and finishes `game_length` later (opening the vote); a decided vote is acted on
// after `outcome_delay`. Everything it does is logged under the target
// "tovaro_dev_daemon".

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace tovaro::dev_daemon {

struct Timing {
  std::chrono::milliseconds start_delay{2000};
  std::chrono::milliseconds game_length{std::chrono::seconds(60)};
  std::chrono::milliseconds outcome_delay{std::chrono::seconds(3)};
};

class DevDaemon {
 public:
  // Binds and listens on `endpoint` (port 0 picks a free port); serving begins when `ioc`
  // runs. The error says what failed when the address cannot be bound.
  static std::expected<std::unique_ptr<DevDaemon>, std::string> start(
      boost::asio::io_context& ioc, const boost::asio::ip::tcp::endpoint& endpoint, Timing timing);

  ~DevDaemon();

  std::uint16_t port() const { return port_; }

  // Stops accepting and drops every connection; pending game steps are abandoned. Call from
  // any thread; the work happens on the io_context.
  void stop();

  struct State;

 private:
  DevDaemon(std::shared_ptr<State> state, std::uint16_t port);
  std::shared_ptr<State> state_;
  std::uint16_t port_;
};

}  // namespace tovaro::dev_daemon
