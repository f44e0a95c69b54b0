#pragma once
// One join's short conversation with the daemon over a WebSocket client connection.
//
// Every wait is bounded by Asio: opening the connection (TCP connect and handshake together)
// and each send by the stream's expiry, each wait for a frame by a timer that the read's
// completion cancels (a timer as the signal, as in Asio's own chat example). A read still
// pending at the deadline is left pending for the next wait instead of being cancelled: a
// cancelled WebSocket read fails the whole stream, and the join still has to send after a
// wait that timed out (the updates that follow a welcome that never came).
//
// Everything runs on the executor given to `open_daemon_link`, which must not run handlers
// of one link on two threads at once (each server worker has its own io_context).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

#include "join_request.hpp"
#include "tovaro/protocol/types.hpp"
#include "tovaro/server/config.hpp"

namespace tovaro::server {

namespace asio = boost::asio;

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

// The next text frame, in order; none once the connection has ended or `deadline` passed.
asio::awaitable<std::optional<std::string>> next_text_frame(
    DaemonLinkPtr link, std::chrono::steady_clock::time_point deadline);

// Sends a close frame without code or reason (a failure is ignored) and drops the
// connection without waiting for the daemon's close frame.
void close_link(DaemonLinkPtr link);
// Drops the connection without a close handshake.
void drop_link(DaemonLink& link);

// The party of the first "welcome" within the link's reply limit, passing over every other
// frame; none when the connection ends or the time passes first.
asio::awaitable<std::optional<protocol::PartySnapshot>> read_welcome(DaemonLinkPtr link);

// The first player, in list order, of the first "party_state" that lists a player whose id
// is not in `known` and whose name is byte-equal to `name` (the name this join asked for),
// within the link's reply limit; none when the connection ends or the time passes first.
asio::awaitable<std::optional<protocol::PlayerId>> wait_for_new_player(
    DaemonLinkPtr link, std::unordered_set<protocol::PlayerId> known, std::string name);

}  // namespace tovaro::server
