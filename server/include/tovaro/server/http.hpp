#pragma once
// The HTTP messages the server's handlers take and give, and helpers for the common replies.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <boost/optional/optional.hpp>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/file_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace tovaro::server {

namespace http = boost::beast::http;

// A request as the handler sees it. The body holds the request body only for routes that
// read a JSON body (see `Router::add`); otherwise it is empty.
using Request = http::request<http::string_body>;

using StringResponse = http::response<http::string_body>;
using FileResponse = http::response<http::file_body>;
// The body of a reply made of bytes that outlive every connection (built into the program, or
// written once at start-up). They are sent from where they are, never copied; when the same
// bytes also sit in a file (`file`, a descriptor kept open while the server runs), the
// connection sends them from that file with sendfile instead.
struct FixedBody {
  struct value_type {
    std::string_view bytes;
    int file = -1;
  };

  static std::uint64_t size(const value_type& body) { return body.bytes.size(); }

  // Hands the bytes to Beast's serializer in one piece.
  class writer {
   public:
    using const_buffers_type = boost::asio::const_buffer;

    template <bool isRequest, class Fields>
    writer(const http::header<isRequest, Fields>&, const value_type& body) : bytes_(body.bytes) {}

    void init(boost::system::error_code& ec) { ec = {}; }

    boost::optional<std::pair<const_buffers_type, bool>> get(boost::system::error_code& ec) {
      ec = {};
      return std::pair{const_buffers_type(bytes_.data(), bytes_.size()), false};
    }

   private:
    std::string_view bytes_;
  };
};

using FixedResponse = http::response<FixedBody>;

// A reply: text held in memory, fixed bytes, or a file streamed from disk. The handler sets
// every header it needs, Content-Length included (`prepare_payload`); the server adds the CORS
// headers and the connection handling, and drops the body of a reply to HEAD.
using Response = std::variant<StringResponse, FixedResponse, FileResponse>;

// 200 with a JSON body and Content-Type "application/json".
StringResponse json_reply(std::string body);
// 200 with `body` as it is, which must stay alive and unchanged while the server runs; `file`,
// when given, holds the same bytes from its start (see `FixedBody`).
FixedResponse fixed_reply(std::string_view content_type, std::string_view body, int file = -1);
// A reply with a plain-text body, Content-Type "text/plain; charset=utf-8".
StringResponse text_reply(http::status status, std::string body);
// A reply with an empty body and no Content-Type.
StringResponse empty_reply(http::status status);

// The reply's header, whichever body it has.
http::response_header<>& header_of(Response& response);
const http::response_header<>& header_of(const Response& response);

}  // namespace tovaro::server
