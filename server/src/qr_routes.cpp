/*
 * Builds a link for each route and passes it to one helper, which turns the drawn SVG or the
 * encoder's error into the reply.
 */
#include "qr_routes.hpp"

#include <string>

#include "qr.hpp"
#include "tovaro/protocol/lan.hpp"

namespace tovaro::server {

namespace {

constexpr std::uint32_t qr_target_size = 200;
constexpr std::uint32_t session_qr_target_size = 220;

Response qr_reply(const std::string& link, std::uint32_t target_size) {
  auto svg = qr_svg(link, target_size);
  if (!svg) {
    // The session id comes from the request path, so the client can make the link too long; other
    // encoder errors count as the server's own.
    const auto status = svg.error().kind == QrError::Kind::too_long
                            ? http::status::uri_too_long
                            : http::status::internal_server_error;
    return text_reply(status, svg.error().reason);
  }
  StringResponse reply{http::status::ok, 11};
  reply.set(http::field::content_type, "image/svg+xml");
  reply.body() = std::move(*svg);
  // Derives Content-Length from the body, so it must follow the assignment above.
  reply.prepare_payload();
  return reply;
}

}  // namespace

asio::awaitable<Response> serve_qr(RequestContext /*context*/) {
  co_return qr_reply(protocol::web_base_url() + "/mobile", qr_target_size);
}

asio::awaitable<Response> serve_session_qr(RequestContext context) {
  const std::string link =
      protocol::web_base_url() + "/session/" + std::string(context.param("session_id"));
  co_return qr_reply(link, session_qr_target_size);
}

}  // namespace tovaro::server
