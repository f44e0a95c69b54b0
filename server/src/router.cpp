/*
 * Turns a request's method, target and headers into a plan: a handler call, a finished reply or a
 * handle on a prepared one. Registration splits each template into segments once; `plan` splits
 * the request's path the same way and compares the two piece by piece, in registration order.
 * `plan` changes nothing in the router and takes no lock, so routes and fallback must be in place
 * before several threads plan requests. The replies built here lack the CORS headers until
 * `add_cors_headers` runs on them.
 */
#include "router.hpp"

#include <type_traits>

#include <boost/url/pct_string_view.hpp>
#include <tovaro/protocol/text.hpp>

namespace tovaro::server {
namespace {

asio::awaitable<Response> not_found(RequestContext) {
  co_return empty_reply(http::status::not_found);
}

// Splits "/a/b/:c" or an encoded request path into its segments (without the leading '/').
std::vector<std::string_view> split_path(std::string_view path) {
  // The views point into the caller's text, which must outlive them. "/a/b/" gives "a", "b" and
  // "", and "/" gives one empty segment, so a trailing slash changes the count and with it the
  // match.
  std::vector<std::string_view> segments;
  if (path.starts_with('/')) path.remove_prefix(1);
  while (true) {
    auto slash = path.find('/');
    segments.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

bool template_matches(const Route& route, const std::vector<std::string_view>& segments) {
  if (route.segments.size() != segments.size()) return false;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const auto& pattern = route.segments[i];
    if (pattern.starts_with(':')) {
      if (segments[i].empty()) return false;
    } else if (pattern != segments[i]) {
      // Literal segments are compared as sent, still encoded: "%61pi" does not match "api".
      return false;
    }
  }
  return true;
}

StringResponse invalid_url(std::string_view reason) {
  return text_reply(http::status::bad_request, "Invalid URL: " + std::string(reason));
}

StringResponse preflight() {
  auto response = empty_reply(http::status::ok);
  response.set(http::field::access_control_allow_methods, "*");
  response.set(http::field::access_control_allow_headers, "*");
  return response;
}

}  // namespace

void PathParams::add(std::string name, std::string value) {
  items_.emplace_back(std::move(name), std::move(value));
}

std::string_view PathParams::get(std::string_view name) const {
  // The first of two equal names wins. The view returned points into `items_` and lasts no longer
  // than the entry.
  for (const auto& [key, value] : items_) {
    if (key == name) return value;
  }
  return {};
}

Router::Router(SharedState state) : state_(std::move(state)), fallback_(not_found) {}

void Router::add(http::verb method, std::string_view path, Handler handler, RouteBody body) {
  Route route{method, std::string(path), {}, handler, body, nullptr};
  // Copied into strings, because the views refer to the caller's `path`.
  for (auto segment : split_path(path)) route.segments.emplace_back(segment);
  routes_.push_back(std::move(route));
}

void Router::add(http::verb method, std::string_view path,
                 std::shared_ptr<const PreparedReply> reply) {
  // The null handler is never called: `plan` returns the prepared reply before it would return the
  // call.
  add(method, path, nullptr, RouteBody::none);
  routes_.back().prepared = std::move(reply);
}

void Router::set_fallback(Handler handler) {
  fallback_ = handler;
}

Plan Router::plan(const Request& request) const {
  auto method = request.method();
  // Decided before any route is looked at, so a preflight for an unknown path succeeds too. An
  // OPTIONS request without the header is matched like any other method.
  if (method == http::verb::options &&
      request.find(http::field::access_control_request_method) != request.end()) {
    return preflight();
  }

  // Leniently: browsers send characters such as '|' or '^' as they are, and a target that
  // matches no template, whatever it holds, is the static-file service's to answer.
  const std::string_view target = request.target();
  auto segments = split_path(target.substr(0, target.find_first_of("?#")));

  auto lookup = method == http::verb::head ? http::verb::get : method;
  const Route* matched = nullptr;
  std::string allow;
  // The scan goes on after a match because `allow` needs the path's other routes if none fits the
  // method. GET and POST routes give "GET,HEAD,POST" to a DELETE.
  for (const auto& route : routes_) {
    if (!template_matches(route, segments)) continue;
    if (route.method == lookup && matched == nullptr) matched = &route;
    if (!allow.empty()) allow += ',';
    allow += http::to_string(route.method);
    if (route.method == http::verb::get) allow += ",HEAD";
  }

  if (matched == nullptr) {
    if (allow.empty()) return Call{fallback_, {}, RouteBody::none};
    auto response = empty_reply(http::status::method_not_allowed);
    response.set(http::field::allow, allow);
    return response;
  }

  Call call{matched->handler, {}, matched->body};
  // `template_matches` has checked that both lists are equally long, so one index serves both.
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const auto& pattern = matched->segments[i];
    if (!pattern.starts_with(':')) continue;
    auto encoded = boost::urls::make_pct_string_view(segments[i]);
    if (!encoded) return Call{fallback_, {}, RouteBody::none};  // e.g. a stray "%zz"
    // Decoding comes after the split, so "a%2Fb" stays one segment and its parameter is "a/b": a
    // handler may be given a '/'.
    auto decoded = encoded->decode();
    if (!protocol::is_utf8(decoded)) {
      return invalid_url("the path segment `" + std::string(segments[i]) +
                         "` is not valid UTF-8 once decoded");
    }
    call.params.add(pattern.substr(1), std::move(decoded));
  }
  // Checked after the captures, so a prepared route refuses undecodable segments as well.
  if (matched->prepared) {
    // A handle that shares no count: the router, which every connection's setup holds, owns
    // the reply, and the workers do not contend for a counter on each request.
    return PreparedResponse{std::shared_ptr<const PreparedReply>(std::shared_ptr<const void>{},
                                                                 matched->prepared.get())};
  }
  return call;
}

void Router::add_cors_headers(Response& response) {
  std::visit(
      [](auto& reply) {
        if constexpr (!std::is_same_v<std::decay_t<decltype(reply)>, PreparedResponse>) {
          reply.set(http::field::access_control_allow_origin, "*");
          reply.set(http::field::access_control_expose_headers, "*");
        }
      },
      response);
}

}  // namespace tovaro::server
