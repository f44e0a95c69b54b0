#include "daemon_link.hpp"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>
#include <charconv>

namespace tovaro::server {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using steady = std::chrono::steady_clock;

namespace {

constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

// The loopback IP literal `host` stands for, or nothing when it names anything else.
std::optional<std::string> loopback_ip(std::string_view host) {
  if (boost::algorithm::iequals(host, "localhost")) return "127.0.0.1";
  boost::system::error_code ec;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    auto v6 = asio::ip::make_address_v6(std::string(host.substr(1, host.size() - 2)), ec);
    if (ec) return std::nullopt;
    if (v6.is_loopback()) return "::1";
    if (v6.is_v4_mapped()) {
      auto v4 = asio::ip::make_address_v4(asio::ip::v4_mapped, v6);
      if (v4.is_loopback()) return v4.to_string();
    }
    return std::nullopt;
  }
  auto v4 = asio::ip::make_address_v4(std::string(host), ec);
  if (ec || !v4.is_loopback()) return std::nullopt;
  return v4.to_string();
}

// Starts a read of the next frame; its outcome goes to `read_result`, and ends the wait for
// it. The handler holds the link, so a read still pending when its user has finished keeps
// it until the read ends.
void start_read(DaemonLinkPtr link) {
  // The wait for the frame bounds the read; an expiry left over from a send would close the
  // connection under a read that is meant to stay pending.
  beast::get_lowest_layer(link->ws).expires_never();
  link->reading = true;
  link->ws.async_read(link->frame, [link](boost::system::error_code ec, std::size_t size) {
    link->reading = false;
    link->read_result = DaemonLink::ReadResult{ec, size};
    link->read_wait.cancel();
  });
}

// The next text frame, in order; none once the connection has ended or `deadline` passed.
asio::awaitable<std::optional<std::string>> next_text_frame(DaemonLinkPtr link,
                                                            steady::time_point deadline) {
  for (;;) {
    if (!link->read_result) {
      if (link->ended) co_return std::nullopt;
      if (!link->reading) start_read(link);
      link->read_wait.expires_at(deadline);
      co_await link->read_wait.async_wait(tuple_awaitable);
      if (!link->read_result) co_return std::nullopt;  // the deadline: the read stays pending
    }
    const auto [ec, size] = *link->read_result;
    link->read_result.reset();
    if (ec) {
      link->ended = true;
      co_return std::nullopt;
    }
    const bool text = link->ws.got_text();
    std::string frame = text ? beast::buffers_to_string(link->frame.data()) : std::string();
    link->frame.consume(size);
    if (text) co_return frame;
  }
}

}  // namespace

std::expected<DaemonEndpoint, AddressError> check_daemon_addr(std::string_view address) {
  auto colon = address.rfind(':');
  // Without a colon the whole text is the host; a bracketed IPv6 host holds colons itself.
  if (colon != std::string_view::npos && !address.empty() && address.front() == '[' &&
      address.find(']') > colon) {
    colon = std::string_view::npos;
  }
  std::string_view host = address.substr(0, colon);
  auto ip = loopback_ip(host);
  if (!ip) {
    return std::unexpected(AddressError{
        AddressProblem::not_loopback,
        "daemon_addr must name this machine (127.0.0.0/8, [::1] or localhost), not \"" +
            std::string(host) + "\""});
  }
  if (colon == std::string_view::npos) {
    return std::unexpected(AddressError{AddressProblem::unusable, "no port given"});
  }
  std::string_view port_text = address.substr(colon + 1);
  std::uint16_t port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (ec != std::errc{} || end != port_text.data() + port_text.size() || port == 0) {
    return std::unexpected(
        AddressError{AddressProblem::unusable, "invalid port \"" + std::string(port_text) + "\""});
  }
  return DaemonEndpoint{std::move(*ip), port};
}

DaemonLink::DaemonLink(asio::any_io_executor executor, DaemonLimits limits)
    : limits(limits), ws(executor), read_wait(executor) {}

asio::awaitable<std::expected<DaemonLinkPtr, std::string>> open_daemon_link(
    asio::any_io_executor executor, DaemonEndpoint endpoint, std::string host,
    DaemonLimits limits) {
  auto link = std::make_shared<DaemonLink>(executor, limits);
  auto& stream = beast::get_lowest_layer(link->ws);
  boost::system::error_code ec;
  auto address = asio::ip::make_address(endpoint.ip, ec);
  if (ec) co_return std::unexpected(ec.message());

  // One limit for the connect and the handshake together.
  stream.expires_after(link->limits.open);
  auto [connect_ec] =
      co_await stream.async_connect(tcp::endpoint(address, endpoint.port), tuple_awaitable);
  if (connect_ec) co_return std::unexpected(connect_ec.message());
  stream.socket().set_option(tcp::no_delay(true), ec);

  // The standard handshake only: no User-Agent or any other header of our own.
  link->ws.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& request) { request.erase(beast::http::field::user_agent); }));
  auto [handshake_ec] = co_await link->ws.async_handshake(host, "/", tuple_awaitable);
  if (handshake_ec) {
    drop_link(*link);
    co_return std::unexpected(handshake_ec.message());
  }
  stream.expires_never();
  // One frame per message: the daemon expects each message whole in a single frame.
  link->ws.auto_fragment(false);
  link->ws.text(true);
  co_return link;
}

asio::awaitable<void> send_text(DaemonLinkPtr link, std::string text) {
  if (link->ended) co_return;
  // Applies to this write only: a read left pending keeps the expiry it started with (none).
  beast::get_lowest_layer(link->ws).expires_after(link->limits.send);
  auto [ec, size] = co_await link->ws.async_write(asio::buffer(text), tuple_awaitable);
  if (ec) link->ended = true;  // past the limit the stream has closed the connection
}

asio::awaitable<std::optional<protocol::ServerMessage>> next_message(DaemonLinkPtr link,
                                                                     steady::time_point deadline) {
  for (;;) {
    auto frame = co_await next_text_frame(link, deadline);
    if (!frame) co_return std::nullopt;
    auto message = protocol::decode_server_message(*frame);
    if (message) co_return std::move(*message);
  }
}

void close_link(DaemonLinkPtr link) {
  if (!link->ended) {
    // Starting the close writes the frame at once when the socket can take it; the
    // operation would then go on to wait for the daemon's answer, which the drop cuts short.
    link->ws.async_close(websocket::close_reason{}, [keep = link](boost::system::error_code) {});
  }
  drop_link(*link);
}

void drop_link(DaemonLink& link) {
  link.ended = true;
  beast::get_lowest_layer(link.ws).close();
}

}  // namespace tovaro::server
