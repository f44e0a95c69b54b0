#pragma once
// One accepted WebSocket connection of a small server (the dev daemon, the tests' fake daemon):
// a reader and a writer coroutine sharing an outbox.
//
// `accept` reads the opening handshake (at most `Options::handshake_time`) and answers it. A
// started session reads frames until the connection ends and hands each text frame to its
// `Events`; frames of other kinds are passed over. What is sent waits in the outbox and is
// written in order. A peer that stops reading lets at most `Options::max_outbox` frames pile
// up: one more and the session drops the connection. Every member is called on the
// connection's executor; the coroutines keep the session alive until both have ended.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>

namespace tovaro::ws_session {

struct Options {
  std::chrono::milliseconds handshake_time{std::chrono::seconds(5)};
  std::size_t max_message_bytes = 1 << 20;
  std::size_t max_outbox = 1024;  // frames
};

class Session;

struct Events {
  // Each text frame received.
  std::function<void(Session&, std::string text)> on_text;
  // Each text frame just before it is written.
  std::function<void(const std::string& text)> on_write;
  // Once, when the connection has ended: `reason` is the read's failure.
  std::function<void(Session&, const boost::system::error_code& reason)> on_end;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  using Stream = boost::beast::websocket::stream<boost::beast::tcp_stream>;

  Session(Stream stream, std::string path, Options options);

  // The request path of the handshake.
  const std::string& path() const { return path_; }

  // Spawns the reader and the writer (a failure of either is logged).
  void start(Events events);

  // Queued behind what is already waiting.
  void send(std::string text);
  void send_binary(std::string bytes);
  // The close handshake (code 1000).
  void close();
  // The TCP connection closed without a close frame; with `reset`, at once (a reset).
  void drop(bool reset = false);

  // Closes the socket now, whatever waits.
  void stop();
  // From the next frame on, nothing more is read; the connection stays open.
  void stop_reading() { reading_ = false; }

  bool ended() const { return ended_; }
  // How it ended: we closed or dropped it, or the peer sent a close frame first.
  bool closed_by_us() const { return closed_by_us_; }
  bool close_frame_received() const { return close_frame_received_; }

 private:
  struct Outgoing {
    enum Kind { text, binary, close, drop, reset } kind;
    std::string data;
  };

  static boost::asio::awaitable<void> read_frames(std::shared_ptr<Session> self);
  static boost::asio::awaitable<void> write_frames(std::shared_ptr<Session> self);
  void queue(Outgoing out);
  void end(const boost::system::error_code& reason);

  Stream ws_;
  std::string path_;
  Options options_;
  Events events_;
  boost::asio::steady_timer wake_writer_;
  std::deque<Outgoing> outbox_;
  bool reading_ = true;
  bool ended_ = false;
  bool closed_by_us_ = false;
  bool close_frame_received_ = false;
};

// Reads and answers the opening handshake on `socket`; nothing when it fails or is not a
// WebSocket upgrade.
boost::asio::awaitable<std::shared_ptr<Session>> accept(boost::asio::ip::tcp::socket socket,
                                                        Options options = {});

}  // namespace tovaro::ws_session
