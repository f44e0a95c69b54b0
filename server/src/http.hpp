#pragma once
// The HTTP messages the server's handlers take and give, and helpers for the common replies.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/file_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/http/string_body.hpp>

namespace tovaro::server {

namespace http = boost::beast::http;

// A request as the handler sees it. The body holds the request body only for routes that
// read a JSON body (see `Router::add`); otherwise it is empty.
using Request = http::request<http::string_body>;

using StringResponse = http::response<http::string_body>;
using FileResponse = http::response<http::file_body>;
// A reply made of bytes that outlive every connection (built into the program, or made once
// at start-up): they are sent from where they are, never copied.
using FixedResponse = http::response<http::span_body<const char>>;

// Where a streamed reply's body comes from: the connection asks for the next piece only once
// the client has taken the previous one, so a client that reads slowly holds one piece, never
// the whole body. The source ends with the connection (or the end of the body): its destructor
// is where it lets go of whatever fed it.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // The next piece of the body (an empty piece is skipped), or nothing once the body is whole.
  // It may wait as long as it likes for something to send; no socket limit runs meanwhile.
  virtual boost::asio::awaitable<std::optional<std::string>> next() = 0;
};

// A reply whose every byte is known before the request comes (a built-in page, the store, a QR
// image): its header, CORS included, is written out once, and each request is answered with
// those bytes and the body in one gather write. Only the connection's fate differs from one
// request to the next ("Connection: close" or nothing), and a reply to HEAD leaves the body out.
class PreparedReply {
 public:
  // The buffers to send for one request, in order.
  using Buffers = std::array<boost::asio::const_buffer, 3>;

  // `response` must be complete (status, Content-Type, Content-Length); a span body is
  // borrowed and must outlive the prepared reply, a string body is kept in it.
  static std::shared_ptr<const PreparedReply> make(FixedResponse response);
  static std::shared_ptr<const PreparedReply> make(StringResponse response);

  PreparedReply(const PreparedReply&) = delete;
  PreparedReply& operator=(const PreparedReply&) = delete;

  Buffers buffers(bool keep_open, bool header_only) const;
  // The reply's header as it is sent, the connection's fate left out.
  const http::response_header<>& header() const { return header_; }
  std::string_view body() const { return body_; }

 private:
  // The body is `borrowed` when given, else `owned`.
  PreparedReply(http::response_header<> header, std::string owned,
                std::optional<std::string_view> borrowed);

  http::response_header<> header_;
  std::string head_;   // the status line and fields, without the empty line that ends them
  std::string owned_;  // the body when the reply keeps it
  std::string_view body_;
};

// A prepared reply as a handler or the router gives it; shared by every request it answers.
struct PreparedResponse {
  std::shared_ptr<const PreparedReply> reply;
};

// A reply whose body is made while it is sent. With a Content-Length in the header the pieces
// go as they are and must add up to it; without one the body is sent chunked. Each piece must
// be taken by the client within the connection's write limit, or the connection ends.
struct StreamedResponse : http::response<http::empty_body> {
  std::unique_ptr<BodySource> source;
};

// A reply: text held in memory, fixed bytes, a file streamed from disk, a body made while it is
// sent, or a prepared reply. The handler sets every header it needs, Content-Length included
// (`prepare_payload`) where the body is known; the server adds the CORS headers (a prepared
// reply carries them already) and the connection handling, and drops the body of a reply to
// HEAD.
using Response =
    std::variant<StringResponse, FixedResponse, FileResponse, StreamedResponse, PreparedResponse>;

// 200 with a JSON body and Content-Type "application/json".
StringResponse json_reply(std::string body);
// 200 with `body` as it is, which must stay alive and unchanged while the server runs.
FixedResponse fixed_reply(std::string_view content_type, std::string_view body);
// A reply with a plain-text body, Content-Type "text/plain; charset=utf-8".
StringResponse text_reply(http::status status, std::string body);
// A reply with an empty body and no Content-Type.
StringResponse empty_reply(http::status status);

// A streamed reply with `status` and the body that `source` gives, sent chunked.
StreamedResponse streamed_reply(http::status status, std::unique_ptr<BodySource> source);

// A reply's header as it goes on the wire, the empty line that ends it included.
std::string header_text(const http::response_header<>& header);

// The reply's header, whichever body it has.
const http::response_header<>& header_of(const Response& response);

}  // namespace tovaro::server
