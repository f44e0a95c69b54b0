#pragma once
// One HTTP/1.1 connection: requests read, routed and answered in turn until the client
// closes, a limit is hit, or the server stops. Each request goes through three steps:
//  1. read its header (Beast's parser, within the server's limits);
//  2. dispatch it: the router's plan, the body checks of a JSON route, then the handler;
//  3. write the reply.
// The steps that need no socket are declared here too, for the fuzz target that drives them
// from bytes in memory.

#include <memory>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "connection_table.hpp"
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

// Serves the connection until it ends; `ticket`, when there is one, holds its place in the
// server's table of connections, which may close it while it waits between two requests.
asio::awaitable<void> serve_connection(asio::ip::tcp::socket socket,
                                       std::shared_ptr<const ServerSetup> setup,
                                       std::optional<ConnectionTable::Ticket> ticket = {});

using Parser = http::request_parser<http::string_body>;

// Sets the server's limits on a request's header and body.
void limit(Parser& parser);

// One request on its way through the connection, from its header to its reply.
struct Exchange {
  std::optional<Call> call;  // the handler still to run; none once `response` is the reply
  bool read_body = false;    // the handler's body is still to be read
  Response response;
  bool keep_open = true;     // another request may follow on the connection
  bool header_only = false;  // HEAD: the reply's header alone
};

// What the connection does with a request whose header the parser read with `read_error`:
// nothing when the client is gone or too slow (the connection just ends), else the exchange:
// a reply at once (a header error, the router's own reply, a refused Content-Type or size),
// or a handler to call, maybe after reading its body. An absolute-form target is rewritten to
// its path and query in the parser's request.
std::optional<Exchange> start_exchange(boost::system::error_code read_error, Parser& parser,
                                       const Router& router);

// Takes what reading a JSON route's body ended with: a refusal (too large, unreadable) becomes
// the reply, and the connection closes after it. False when the client is gone or too slow,
// and the connection just ends.
bool end_body(Exchange& exchange, boost::system::error_code read_error);

// The two ends of a connection as its handlers see them.
struct Ends {
  asio::ip::tcp::endpoint peer;
  std::uint16_t local_port = 0;
};

// Runs the exchange's handler for `request` (an exception becomes a 500 reply) and makes its
// reply the exchange's.
asio::awaitable<void> call_handler(Exchange& exchange, const Request& request,
                                   const ServerSetup& setup, asio::any_io_executor executor,
                                   Ends ends);

// Sets what every reply carries: the CORS headers, HTTP/1.1 and the connection's fate.
void finish_reply(Exchange& exchange);

}  // namespace tovaro::server
