// One phone's event stream for the tests: GET /api/party/events over a real socket.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

namespace tovaro::server {
namespace event_stream {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// One phone's event stream: GET /api/party/events, read as it arrives.
class EventStream {
  using tcp = asio::ip::tcp;
  using milliseconds = std::chrono::milliseconds;

 public:
  explicit EventStream(std::uint16_t port) : stream_(ioc_) {
    stream_.expires_after(std::chrono::seconds(5));
    stream_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    http::request<http::empty_body> request{http::verb::get, "/api/party/events", 11};
    request.set(http::field::host, "127.0.0.1");
    request.set(http::field::accept, "text/event-stream");
    http::write(stream_, request);
    parser_.body_limit(boost::none);
    http::read_header(stream_, buffer_, parser_);
  }

  const http::response<http::string_body>& reply() { return parser_.get(); }

  // The next block of the stream (the text before a blank line); none when none came within
  // `timeout` or the stream ended.
  std::optional<std::string> next(milliseconds timeout = std::chrono::seconds(3)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const std::string& body = parser_.get().body();
      if (auto end = body.find("\n\n", consumed_); end != std::string::npos) {
        std::string block = body.substr(consumed_, end - consumed_);
        consumed_ = end + 2;
        return block;
      }
      if (parser_.is_done() || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      stream_.expires_at(deadline);
      boost::system::error_code ec;
      http::read_some(stream_, buffer_, parser_, ec);
      if (ec) return std::nullopt;
    }
  }

  // The data of the next event of `type`, passing over other blocks.
  std::optional<std::string> next_event(const std::string& type,
                                        milliseconds timeout = std::chrono::seconds(3)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const std::string head = "event: " + type + "\ndata: ";
    while (auto block = next(std::chrono::duration_cast<milliseconds>(
               deadline - std::chrono::steady_clock::now()))) {
      if (block->starts_with(head)) return block->substr(head.size());
    }
    return std::nullopt;
  }

 private:
  asio::io_context ioc_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  http::response_parser<http::string_body> parser_;
  std::size_t consumed_ = 0;
};

}  // namespace event_stream

using event_stream::EventStream;

}  // namespace tovaro::server
