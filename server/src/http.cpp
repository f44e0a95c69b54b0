/*
 * Builds the replies that handlers return, and turns a header into wire bytes for those prepared
 * ahead. A prepared reply serializes its header once, cut just short of the closing empty line.
 * `buffers` then joins that head, one of two endings and the body for a request, without copying
 * them.
 */
#include "http.hpp"

#include <type_traits>

#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

namespace tovaro::server {

StringResponse json_reply(std::string body) {
  StringResponse response{http::status::ok, 11};
  response.set(http::field::content_type, "application/json");
  response.body() = std::move(body);
  response.prepare_payload();
  return response;
}

FixedResponse fixed_reply(std::string_view content_type, std::string_view body) {
  FixedResponse response{http::status::ok, 11};
  response.set(http::field::content_type, content_type);
  // Only a pointer and a length are stored here, so a temporary string must not be passed as
  // `body`.
  response.body() = {body.data(), body.size()};
  response.prepare_payload();
  return response;
}

StringResponse text_reply(http::status status, std::string body) {
  StringResponse response{status, 11};
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.body() = std::move(body);
  response.prepare_payload();
  return response;
}

StringResponse empty_reply(http::status status) {
  StringResponse response{status, 11};
  response.content_length(0);
  return response;
}

StreamedResponse streamed_reply(http::status status, std::unique_ptr<BodySource> source) {
  StreamedResponse response;
  response.result(status);
  response.version(11);
  // The total length is unknown at this point, so chunked coding is what marks the end of the
  // body.
  response.chunked(true);
  response.source = std::move(source);
  return response;
}

namespace {

constexpr std::string_view end_of_header = "\r\n";
constexpr std::string_view closing_end_of_header = "Connection: close\r\n\r\n";

}  // namespace

std::string header_text(const http::response_header<>& header) {
  http::response<http::empty_body> message{header};
  http::response_serializer<http::empty_body> serializer(message);
  // Split mode makes the serializer give out the header by itself, so that the loop can stop at
  // `is_header_done`.
  serializer.split(true);
  std::string text;
  boost::system::error_code ec;
  while (!ec && !serializer.is_header_done()) {
    serializer.next(ec, [&](boost::system::error_code&, const auto& buffers) {
      for (auto piece : boost::beast::buffers_range_ref(buffers)) {
        text.append(static_cast<const char*>(piece.data()), piece.size());
      }
      // `next` would offer the same bytes again unless they are consumed. An error ends the loop,
      // and the text gathered so far is returned.
      serializer.consume(boost::beast::buffer_bytes(buffers));
    });
  }
  return text;
}

PreparedReply::PreparedReply(http::response_header<> header, std::string owned,
                             std::optional<std::string_view> borrowed)
    : header_(std::move(header)), owned_(std::move(owned)), body_(borrowed.value_or(owned_)) {
  header_.version(11);
  header_.erase(http::field::connection);  // the connection's fate is chosen as it is sent
  header_.set(http::field::access_control_allow_origin, "*");
  header_.set(http::field::access_control_expose_headers, "*");
  head_ = header_text(header_);
  // The serialized header ends in two CRLFs; dropping the last one leaves room for a further
  // field. `buffers` adds back either the bare CRLF or "Connection: close" followed by both.
  head_.resize(head_.size() - end_of_header.size());
}

std::shared_ptr<const PreparedReply> PreparedReply::make(FixedResponse response) {
  const std::string_view body{response.body().data(), response.body().size()};
  return std::shared_ptr<const PreparedReply>(
      new PreparedReply(std::move(response.base()), {}, body));
}

std::shared_ptr<const PreparedReply> PreparedReply::make(StringResponse response) {
  return std::shared_ptr<const PreparedReply>(
      new PreparedReply(std::move(response.base()), std::move(response.body()), std::nullopt));
}

// The buffers point into this object, so the reply must be kept alive until the write has
// finished. With `header_only` the third buffer has length zero, while the head still states the
// full body's Content-Length.
PreparedReply::Buffers PreparedReply::buffers(bool keep_open, bool header_only) const {
  const auto end = keep_open ? end_of_header : closing_end_of_header;
  return {boost::asio::buffer(head_), boost::asio::buffer(end.data(), end.size()),
          boost::asio::buffer(body_.data(), header_only ? 0 : body_.size())};
}

const http::response_header<>& header_of(const Response& response) {
  return std::visit(
      [](const auto& r) -> const http::response_header<>& {
        if constexpr (std::is_same_v<std::decay_t<decltype(r)>, PreparedResponse>) {
          return r.reply->header();
        } else {
          return r.base();
        }
      },
      response);
}

}  // namespace tovaro::server
