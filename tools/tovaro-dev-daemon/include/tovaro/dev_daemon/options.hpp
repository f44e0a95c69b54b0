#pragma once
// The dev daemon's settings, read from its environment.
//
//   TOVARO_ADDR               host:port to listen on (default 127.0.0.1:7912); the host is an
//                             IP address or "localhost"
//   TOVARO_DEV_GAME_SECONDS   how long a started game runs before it finishes (default 60)

#include <boost/asio/ip/tcp.hpp>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tovaro/dev_daemon/daemon.hpp>

namespace tovaro::dev_daemon {

struct Options {
  boost::asio::ip::tcp::endpoint listen;
  Timing timing;
};

// `getenv` returns a variable's value, or nothing when it is unset.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;

std::expected<Options, std::string> read_options(const Environment& getenv);

// "host:port" → endpoint, for an IP address host or "localhost".
std::expected<boost::asio::ip::tcp::endpoint, std::string> parse_listen_address(
    std::string_view text);

}  // namespace tovaro::dev_daemon
