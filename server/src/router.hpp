#pragma once
// The server's router: method + path template → handler, with the rules every route shares:
//  - paths match exactly, segment by segment (no trailing-slash redirect); a template segment
//    ":name" captures one non-empty segment, percent-decoded (400 "Invalid URL: ..." when the
//    decoded text is not UTF-8); the query string plays no part; the target is read leniently,
//    as browsers send it, and one whose captured segment does not decode matches no route;
//  - a GET route also answers HEAD (the connection drops the body);
//  - a path that has routes but none for the method gets 405 with `Allow` listing them;
//  - every other path goes to the fallback handler, whatever the method;
//  - permissive CORS around everything: a preflight (OPTIONS with
//    access-control-request-method) gets 200 with every method and header allowed, and every
//    reply carries access-control-allow-origin and access-control-expose-headers "*".
// Handlers are coroutines run on the connection's thread; they may await I/O of their own.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "http.hpp"
#include "tovaro/server/config.hpp"
#include "tovaro/server/state.hpp"

namespace tovaro::server {

namespace asio = boost::asio;

class PartyWatch;

// The captured ":name" segments of the matched template, decoded, in template order.
class PathParams {
 public:
  void add(std::string name, std::string value);
  // The value captured for `name`; the empty text when the template has no such segment.
  std::string_view get(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& items() const { return items_; }

 private:
  std::vector<std::pair<std::string, std::string>> items_;
};

// Everything a handler gets for one request. `request` and `config` stay valid until the
// handler's reply has been returned.
struct RequestContext {
  const Request& request;  // method, target, headers; the body for JSON routes
  PathParams params;
  SharedState state;
  const ServerConfig& config;
  asio::any_io_executor executor;  // the connection's executor, for a handler's own I/O
  // The server's one connection that follows the party; none where the server runs without
  // one (the fuzz targets).
  std::shared_ptr<PartyWatch> party = nullptr;
  // Who is asking (unspecified where the connection has no IP peer), and the port the
  // request came in on.
  asio::ip::tcp::endpoint peer = {};
  std::uint16_t local_port = 0;

  std::string_view param(std::string_view name) const { return params.get(name); }
  std::string_view body() const { return request.body(); }
};

// A handler is a named coroutine function (no capturing lambdas: they trip GCC 12).
using Handler = asio::awaitable<Response> (*)(RequestContext);

// Whether the connection reads the request body for a route. Only JSON routes read one: the
// Content-Type is checked first (415), then the body is read within `max_body_bytes` (413),
// and a body that cannot be read gets 400, all before the handler runs.
enum class RouteBody { none, json };

struct Route {
  http::verb method;
  std::string path;                   // the template, e.g. "/api/profiles/:id"
  std::vector<std::string> segments;  // the template split at '/'
  Handler handler;                    // none for a route answered with `prepared`
  RouteBody body;
  std::shared_ptr<const PreparedReply> prepared;
};

// What the router decided for a request, from its method and target alone.
struct Call {
  Handler handler;
  PathParams params;
  RouteBody body = RouteBody::none;
};
// A handler to call, the reply itself, or the bytes of a route that always answers the same.
using Plan = std::variant<Call, StringResponse, PreparedResponse>;

class Router {
 public:
  explicit Router(SharedState state);

  // Registers a route. Routes of one path are listed in `Allow` in registration order.
  void add(http::verb method, std::string_view path, Handler handler,
           RouteBody body = RouteBody::none);
  // Registers a route that reads no body and always answers `reply`.
  void add(http::verb method, std::string_view path, std::shared_ptr<const PreparedReply> reply);
  // The handler for every request that no route claims; by default 404 with an empty body.
  void set_fallback(Handler handler);

  // Decides what to do with a request from its method, target and headers (pure).
  Plan plan(const Request& request) const;

  // Adds the CORS headers every reply carries (a prepared reply has them already).
  static void add_cors_headers(Response& response);

  const SharedState& state() const { return state_; }
  // The watch every party route shares, set once before serving.
  void set_party_watch(std::shared_ptr<PartyWatch> watch) { party_ = std::move(watch); }
  const std::shared_ptr<PartyWatch>& party() const { return party_; }
  const std::vector<Route>& routes() const { return routes_; }

 private:
  SharedState state_;
  std::shared_ptr<PartyWatch> party_;
  std::vector<Route> routes_;
  Handler fallback_;
};

// The complete router of tovaro-server, every route registered.
Router create_router(SharedState state);

}  // namespace tovaro::server
