#include "tovaro/testing/http_client.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cctype>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace tovaro::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Sequences of different length are never equal. The casts matter because tolower is undefined for
// negative char values other than EOF.
bool same_text(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// Blocking reads and writes give up after `timeout` instead of waiting for ever.
void set_timeouts(tcp::socket& socket, std::chrono::milliseconds timeout) {
  timeval tv{};
  // Splits the milliseconds into whole seconds and a rest in microseconds: 1500 gives tv_sec 1 and
  // tv_usec 500000.
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Waits until the socket has bytes (or its end) to read, at most `timeout`. (A blocking read
// cannot be bounded: Asio waits again, without a limit, when the receive timeout expires.)
bool readable(tcp::socket& socket, std::chrono::milliseconds timeout) {
  pollfd fd{socket.native_handle(), POLLIN, 0};
  // A negative timeout would make poll wait without limit, so it is raised to 0, which only looks
  // once. A poll error gives -1 and so counts as not readable.
  return ::poll(&fd, 1, static_cast<int>(std::max<long long>(timeout.count(), 0))) > 0;
}

std::expected<tcp::socket, std::string> connect(asio::io_context& io, std::uint16_t port,
                                                std::chrono::milliseconds timeout,
                                                std::string_view from = "127.0.0.1") {
  tcp::socket socket(io);
  boost::system::error_code ec;
  if (from != "127.0.0.1") {
    // Each step runs only if the one before succeeded, so `ec` keeps the first failure. The socket
    // must be opened by hand because bind needs an open one, while connect opens it itself. Port 0
    // lets the system choose the local port.
    auto local = asio::ip::make_address_v4(from, ec);
    if (!ec) socket.open(tcp::v4(), ec);
    if (!ec) socket.bind({local, 0}, ec);
    if (ec) return std::unexpected("bind " + std::string(from) + ": " + ec.message());
  }
  socket.connect({asio::ip::make_address_v4("127.0.0.1"), port}, ec);
  if (ec) return std::unexpected("connect: " + ec.message());
  // Sends small writes at once instead of collecting them. A failure here is ignored, and the
  // connection is still used.
  socket.set_option(tcp::no_delay(true), ec);
  set_timeouts(socket, timeout);
  return socket;
}

}  // namespace

std::optional<std::string> HttpReply::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_text(key, name)) return value;
  }
  return std::nullopt;
}

// An empty `socket` means not connected. `io` is declared before it so that it is destroyed after
// it. `buffer` can hold bytes read beyond the end of one reply, which the next read on the same
// connection needs.
struct HttpClient::Impl {
  std::uint16_t port;
  std::chrono::milliseconds timeout;
  asio::io_context io;
  std::optional<tcp::socket> socket;
  beast::flat_buffer buffer;
};

HttpClient::HttpClient(std::uint16_t port, std::chrono::milliseconds timeout)
    : impl_(std::make_unique<Impl>()) {
  impl_->port = port;
  impl_->timeout = timeout;
}
// Defaulted here because Impl must be a complete type where the unique_ptr destroys it. A
// moved-from client has no Impl and must not be used until it is assigned again.
HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

// Nothing is retried: if the server has closed a kept connection in the meantime, this call
// returns the error and the next one reconnects.
std::expected<HttpReply, std::string> HttpClient::send(const HttpRequest& request) {
  auto& impl = *impl_;
  if (!impl.socket) {
    auto socket = connect(impl.io, impl.port, impl.timeout);
    if (!socket) return std::unexpected(socket.error());
    impl.socket.emplace(std::move(*socket));
    // Bytes left from an earlier connection would be parsed as the start of the new reply.
    impl.buffer.clear();
  }

  http::request<http::string_body> message;
  message.method_string(request.method);
  message.target(request.target);
  message.version(11);
  message.set(http::field::host, "127.0.0.1:" + std::to_string(impl.port));
  // insert adds a field even when the name is already present, so repeated headers are all sent.
  for (const auto& [name, value] : request.headers) message.insert(name, value);
  message.body() = request.body;
  // Must follow the body assignment, since the length is taken from it. An empty POST gets
  // "Content-Length: 0"; an empty GET gets no such header.
  if (!request.body.empty() || request.method == "POST") message.prepare_payload();

  boost::system::error_code ec;
  http::write(*impl.socket, message, ec);
  if (ec) {
    impl.socket.reset();
    return std::unexpected("write: " + ec.message());
  }

  http::response_parser<http::string_body> parser;
  // Allows bodies up to 67,108,864 bytes; a larger one ends as a read error.
  parser.body_limit(64 * 1024 * 1024);
  // A HEAD reply may announce a Content-Length but carries no body, so the parser would wait for
  // bytes that never come.
  if (request.method == "HEAD") parser.skip(true);
  http::read(*impl.socket, impl.buffer, parser, ec);
  if (ec) {
    impl.socket.reset();
    return std::unexpected("read: " + ec.message());
  }

  auto& response = parser.get();
  HttpReply reply;
  reply.status = response.result_int();
  for (const auto& field : response) {
    // Copied into strings because the field views point into the parser, which ends with this
    // call.
    reply.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  reply.body = std::move(response.body());
  reply.keep_alive = response.keep_alive();
  if (!reply.keep_alive) impl.socket.reset();
  return reply;
}

std::expected<HttpReply, std::string> HttpClient::get(std::string target) {
  return send({.method = "GET", .target = std::move(target), .headers = {}, .body = {}});
}

std::expected<HttpReply, std::string> HttpClient::post_json(std::string target, std::string body) {
  return send({.method = "POST",
               .target = std::move(target),
               .headers = {{"Content-Type", "application/json"}},
               .body = std::move(body)});
}

struct RawConnection::Impl {
  asio::io_context io;
  std::optional<tcp::socket> socket;
};

// A failed connect does not throw: it leaves the socket empty, and connected() reports that.
RawConnection::RawConnection(std::uint16_t port, std::string_view from)
    : impl_(std::make_unique<Impl>()) {
  auto socket = connect(impl_->io, port, std::chrono::seconds(10), from);
  if (socket) impl_->socket.emplace(std::move(*socket));
}
RawConnection::~RawConnection() = default;
RawConnection::RawConnection(RawConnection&&) noexcept = default;
RawConnection& RawConnection::operator=(RawConnection&&) noexcept = default;

bool RawConnection::connected() const {
  return impl_->socket.has_value();
}

// Writes until all bytes are sent or an error occurs; false does not tell how many went out.
bool RawConnection::send(std::string_view bytes) {
  if (!impl_->socket) return false;
  boost::system::error_code ec;
  asio::write(*impl_->socket, asio::buffer(bytes.data(), bytes.size()), ec);
  return !ec;
}

RawConnection::Received RawConnection::read_until_closed(std::chrono::milliseconds timeout) {
  Received received;
  if (!impl_->socket) {
    received.closed = true;
    return received;
  }
  // One deadline covers all passes, so a peer that trickles bytes cannot extend it: with 200 ms in
  // total and data at 150 ms, the next wait is at most 50 ms.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char chunk[4096];
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds(0)) return received;
    if (!readable(*impl_->socket, left)) return received;
    boost::system::error_code ec;
    auto n = impl_->socket->read_some(asio::buffer(chunk), ec);
    received.bytes.append(chunk, n);
    // The socket had nothing to read after all; the deadline still limits the next pass.
    if (ec == asio::error::would_block || ec == asio::error::try_again) continue;
    // Any other error, an orderly end or a reset alike, counts as closed, and the bytes gathered
    // so far are kept.
    if (ec) {
      received.closed = true;
      return received;
    }
  }
}

RawConnection::Received RawConnection::read_at_most(std::size_t max_bytes,
                                                    std::chrono::milliseconds timeout) {
  Received received;
  if (!impl_->socket) {
    received.closed = true;
    return received;
  }
  if (!readable(*impl_->socket, timeout)) return received;
  // The size of the string limits the single read, which may return less; the string is then cut
  // to what arrived. Further bytes stay in the socket for a later call.
  received.bytes.resize(max_bytes);
  boost::system::error_code ec;
  auto n = impl_->socket->read_some(asio::buffer(received.bytes), ec);
  received.bytes.resize(n);
  received.closed = ec && ec != asio::error::would_block && ec != asio::error::try_again;
  return received;
}

}  // namespace tovaro::testing
