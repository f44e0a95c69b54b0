#pragma once
// One join's short conversation with the daemon over a WebSocket client connection.
//
// After the handshake a reader task keeps reading frames into a queue for as long as the
// connection lives, so the join can send while it waits and can give up a wait at its
// deadline without disturbing the connection. All of it runs on the executor given to
// `open_daemon_link`, which must be single-threaded (each server worker has its own
// io_context). Waiting holds no thread.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

#include "tovaro/protocol/types.hpp"
#include "tovaro/server/join_request.hpp"
#include "tovaro/server/link_stream.hpp"

namespace tovaro::server {

namespace asio = boost::asio;

// How long the daemon has to send "welcome", and then the "party_state" with the new player.
inline constexpr std::chrono::milliseconds daemon_reply_limit{2000};
// Bounds on opening the connection (TCP and handshake together) and on each send, so that a
// daemon that accepts but never answers cannot hold a request for ever.
inline constexpr std::chrono::milliseconds daemon_open_limit{10'000};
inline constexpr std::chrono::milliseconds daemon_send_limit{10'000};

struct FrameWait;

struct DaemonLink {
  explicit DaemonLink(asio::any_io_executor executor);

  boost::beast::websocket::stream<LinkStream> ws;
  std::deque<std::string> frames;  // text frames not yet taken
  bool ended = false;              // no more frames will come
  // The join's wait for the next frame, while there is one. The reader resumes it on the spot
  // when a frame is queued or reading ends; the timer ends it at its deadline. The timer's
  // pending wait owns it, so a server stopped mid-wait frees the waiting join with the timer.
  asio::steady_timer wait_deadline;
  std::weak_ptr<FrameWait> wait;
};

using DaemonLinkPtr = std::shared_ptr<DaemonLink>;

// Connects to `endpoint` and performs the standard client handshake for path "/" with
// `host` (the address as given, host:port) as the Host header and no other extra header.
// The error is the WebSocket client's description of the failure.
asio::awaitable<std::expected<DaemonLinkPtr, std::string>> open_daemon_link(
    asio::any_io_executor executor, DaemonEndpoint endpoint, std::string host);

// Sends one text frame and waits until it is written. A failure is ignored.
asio::awaitable<void> send_text(DaemonLinkPtr link, std::string text);

// The next text frame, in order; none once the connection has ended or `deadline` passed.
asio::awaitable<std::optional<std::string>> next_text_frame(
    DaemonLinkPtr link, std::chrono::steady_clock::time_point deadline);

// Sends a close frame without code or reason (a failure is ignored) and drops the
// connection without waiting for the daemon's close frame.
void close_link(DaemonLinkPtr link);
// Drops the connection without a close handshake.
void drop_link(DaemonLink& link);

// The party of the first "welcome" within `daemon_reply_limit`, passing over every other
// frame; none when the connection ends or the time passes first.
asio::awaitable<std::optional<protocol::PartySnapshot>> read_welcome(DaemonLinkPtr link);

// The first player, in list order, of the first "party_state" that lists a player whose id
// is not in `known` and whose name is byte-equal to `name` (the name this join asked for),
// within `daemon_reply_limit`; none when the connection ends or the time passes first.
asio::awaitable<std::optional<protocol::PlayerId>> wait_for_new_player(
    DaemonLinkPtr link, std::unordered_set<protocol::PlayerId> known, std::string name);

}  // namespace tovaro::server
