#pragma once
// One HTTP/1.1 connection: requests read, routed and answered in turn until the client
// closes, a limit is hit, or the server stops.

#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "router.hpp"
#include "tovaro/server/config.hpp"

namespace tovaro::server {

// What every connection of one server shares; never changed while serving.
struct ServerSetup {
  ServerConfig config;
  Router router;
};

// The target of the HTTP layer's own events (accepts, connections, requests). It is not a
// child of "tovaro_server", so the default filter leaves these events out.
inline constexpr std::string_view http_log_target = "tovaro_http";

asio::awaitable<void> serve_connection(asio::ip::tcp::socket socket,
                                       std::shared_ptr<const ServerSetup> setup);

}  // namespace tovaro::server
