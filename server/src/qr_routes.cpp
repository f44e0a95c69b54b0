#include "qr_routes.hpp"

#include <mutex>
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
    const auto status = svg.error().kind == QrError::Kind::too_long
                            ? http::status::uri_too_long
                            : http::status::internal_server_error;
    return text_reply(status, svg.error().reason);
  }
  StringResponse reply{http::status::ok, 11};
  reply.set(http::field::content_type, "image/svg+xml");
  reply.body() = std::move(*svg);
  reply.prepare_payload();
  return PreparedResponse{PreparedReply::make(std::move(reply))};
}

// The last image a route made, kept for the next request for the same link: a link's code
// never changes, and the same one is asked for again and again (the /qr link changes only
// when the computer's LAN address does).
class LastImage {
 public:
  explicit LastImage(std::uint32_t target_size) : target_size_(target_size) {}

  Response reply(const std::string& link) {
    {
      std::lock_guard lock(mutex_);
      if (last_ && link == link_) return PreparedResponse{last_};
    }
    auto made = qr_reply(link, target_size_);
    if (auto* prepared = std::get_if<PreparedResponse>(&made)) {
      std::lock_guard lock(mutex_);
      link_ = link;
      last_ = prepared->reply;
    }
    return made;
  }

 private:
  const std::uint32_t target_size_;
  std::mutex mutex_;
  std::string link_;
  std::shared_ptr<const PreparedReply> last_;
};

}  // namespace

asio::awaitable<Response> serve_qr(RequestContext /*context*/) {
  static LastImage last(qr_target_size);
  co_return last.reply(protocol::web_base_url() + "/mobile");
}

asio::awaitable<Response> serve_session_qr(RequestContext context) {
  const std::string link =
      protocol::web_base_url() + "/session/" + std::string(context.param("session_id"));
  static LastImage last(session_qr_target_size);
  co_return last.reply(link);
}

}  // namespace tovaro::server
