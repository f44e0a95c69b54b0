#pragma once
// A WebSocket client connection of the server to the daemon, as the join and the party watch
// hold it: open, send, read the next message, close; and the check of the daemon's address
// that comes before any of it.
//
// Every wait is bounded by Asio: opening the connection (TCP connect and handshake together)
// and each send by the stream's expiry, each wait for a frame by a timer that the read's
// completion cancels (a timer as the signal, as in Asio's own chat example). A read still
// pending at the deadline is left pending for the next wait instead of being cancelled: a
// cancelled WebSocket read fails the whole stream, and the link is still used after a wait
// that timed out (a join sends the updates that follow a welcome that never came; the watch
// goes on waiting for the next party).
//
// Everything runs on the executor given to `open_daemon_link`, which must not run handlers
// of one link on two threads at once (each server worker has its own io_context). One send
// and one wait for a frame may be under way at the same time, no more of either.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tovaro/protocol/messages.hpp"
#include "tovaro/server/config.hpp"

namespace tovaro::server {

namespace asio = boost::asio;

// Where to reach the daemon: a loopback IP literal and a port, ready to connect to without
// any name resolution.
struct DaemonEndpoint {
  std::string ip;  // "127.0.0.1" (also for "localhost") or "::1"
  std::uint16_t port = 0;
};

enum class AddressProblem {
  not_loopback,  // the host is not 127.0.0.0/8, [::1] or "localhost": refuse the request
  unusable,      // a loopback host but no usable port: the connection cannot be opened
};

struct AddressError {
  AddressProblem problem;
  std::string reason;
};

// Checks a daemon address of the form host:port. A phone may choose it, so only this machine
// is allowed: the host must be an IPv4 literal in 127.0.0.0/8, the IPv6 literal ::1 in
// brackets, or "localhost" (any letter case), which stands for 127.0.0.1. Pure: no name is
// ever resolved.
std::expected<DaemonEndpoint, AddressError> check_daemon_addr(std::string_view address);

struct DaemonLink {
  DaemonLink(asio::any_io_executor executor, DaemonLimits limits);

  struct ReadResult {
    boost::system::error_code ec;
    std::size_t size = 0;
  };

  DaemonLimits limits;
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws;
  boost::beast::flat_buffer frame;  // the frame being read, or the last one read
  // A wait for the read: expires at the wait's deadline, cancelled when the read completes.
  asio::steady_timer read_wait;
  std::optional<ReadResult> read_result;  // the read that completed and was not yet taken
  bool reading = false;                   // a read is pending
  bool ended = false;  // the connection failed or was closed: nothing more is read or sent
};

using DaemonLinkPtr = std::shared_ptr<DaemonLink>;

// Connects to `endpoint` and performs the standard client handshake for path "/" with
// `host` (the address as given, host:port) as the Host header and no other extra header,
// within `limits.open`; the link keeps `limits` for what follows. The error is the WebSocket
// client's description of the failure.
asio::awaitable<std::expected<DaemonLinkPtr, std::string>> open_daemon_link(
    asio::any_io_executor executor, DaemonEndpoint endpoint, std::string host, DaemonLimits limits);

// Sends one unfragmented text frame, within the link's send limit (past it the connection is
// closed). A failure is ignored; the connection then counts as ended.
asio::awaitable<void> send_text(DaemonLinkPtr link, std::string text);

// The next frame that decodes as a daemon message, in order, passing over the others; none
// once the connection has ended or `deadline` passed (or when `read_wait` was cancelled by
// someone else: the caller looks at what it waits for again).
asio::awaitable<std::optional<protocol::ServerMessage>> next_message(
    DaemonLinkPtr link, std::chrono::steady_clock::time_point deadline);

// Sends a close frame without code or reason (a failure is ignored) and drops the
// connection without waiting for the daemon's close frame. No send may be under way.
void close_link(DaemonLinkPtr link);
// Drops the connection without a close handshake.
void drop_link(DaemonLink& link);

}  // namespace tovaro::server
