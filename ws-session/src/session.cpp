/*
 * Turns an accepted socket into a session and runs it as two coroutines that meet at the outbox.
 * `send`, `close` and `drop` append to it and cancel a timer, which is what wakes the writer. The
 * reader notices the end of the connection through a failed read and reports it through `end`; a
 * failed write just ends the writer. There are no locks: the shared state holds together because
 * everything runs on the connection's executor.
 */
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <tovaro/logging/log.hpp>
#include <tovaro/ws_session/session.hpp>

namespace tovaro::ws_session {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::awaitable;
// Failures come back as an error code in the result instead of being thrown, so a lost connection
// is handled as an ordinary case.
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);
constexpr log::LogFailure log_failure{"tovaro_ws_session", "task failed"};

Session::Session(Stream stream, std::string path, Options options)
    : ws_(std::move(stream)),
      path_(std::move(path)),
      options_(options),
      wake_writer_(ws_.get_executor()) {}

// Needs a session already owned by a shared_ptr, since `shared_from_this` throws otherwise. Each
// coroutine takes its own reference.
void Session::start(Events events) {
  events_ = std::move(events);
  // Capturing plain `this` is enough because the callback is stored in the session's own stream.
  ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
    if (kind == websocket::frame_type::close) close_frame_received_ = true;
  });
  asio::co_spawn(ws_.get_executor(), read_frames(shared_from_this()), log_failure);
  asio::co_spawn(ws_.get_executor(), write_frames(shared_from_this()), log_failure);
}

void Session::send(std::string text) {
  queue({Outgoing::text, std::move(text)});
}
void Session::send_binary(std::string bytes) {
  queue({Outgoing::binary, std::move(bytes)});
}
// Takes its turn in the outbox, so frames sent earlier go out first. The same holds for `drop`;
// `stop` is the one that does not wait.
void Session::close() {
  queue({Outgoing::close, {}});
}
void Session::drop(bool reset) {
  queue({reset ? Outgoing::reset : Outgoing::drop, {}});
}

void Session::queue(Outgoing out) {
  if (ended_) return;
  // Counts waiting entries, not the frame being written, which has already left the outbox. With a
  // limit of 4, the entry that would be the fifth is discarded and the connection closed.
  if (outbox_.size() >= options_.max_outbox) {  // the peer has stopped reading
    stop();
    return;
  }
  outbox_.push_back(std::move(out));
  // Does nothing while the writer is busy; it looks at the outbox again before it next waits.
  wake_writer_.cancel();
}

void Session::stop() {
  closed_by_us_ = true;
  // Makes a pending read fail, and that failure leads the reader to `end`.
  beast::get_lowest_layer(ws_).close();
  // A reader still at work sees the end itself.
  if (!reading_) end(asio::error::operation_aborted);
}

void Session::end(const boost::system::error_code& reason) {
  // `stop` after `stop_reading` can get here while a read is still pending, whose failure then
  // arrives second. The first reason counts.
  if (ended_) return;
  // Set before `on_end` runs, so a `send` from inside that handler is ignored.
  ended_ = true;
  outbox_.clear();
  // Wakes an idle writer so that it sees `ended_` and lets go of the session.
  wake_writer_.cancel();
  // The events go with the end: what they hold (often the session's owner) is let go.
  Events events = std::move(events_);
  // A moved-from std::function need not be empty, and both coroutines test these for emptiness.
  events_ = {};
  if (events.on_end) events.on_end(*this, reason);
}

awaitable<void> Session::read_frames(std::shared_ptr<Session> self) {
  beast::flat_buffer buffer;
  while (self->reading_) {
    auto [ec, size] = co_await self->ws_.async_read(buffer, tuple_awaitable);
    if (ec) {
      self->end(ec);
      co_return;
    }
    if (self->ws_.got_text() && self->events_.on_text)
      self->events_.on_text(*self, beast::buffers_to_string(buffer.data()));
    // Without this the next message would be appended: "one" and then "two" would arrive as "one"
    // and "onetwo".
    buffer.consume(size);
  }
}

awaitable<void> Session::write_frames(std::shared_ptr<Session> self) {
  Stream& ws = self->ws_;
  while (!self->ended_) {
    if (self->outbox_.empty()) {
      // The wait has no deadline of its own; cancelling it is what ends it. Nothing suspends
      // between the empty check and the wait, so no wake-up is missed.
      self->wake_writer_.expires_at(asio::steady_timer::time_point::max());
      co_await self->wake_writer_.async_wait(tuple_awaitable);
      continue;
    }
    // Moved out of the outbox so that the bytes outlive the write, even if `end` clears the outbox
    // meanwhile.
    Outgoing out = std::move(self->outbox_.front());
    self->outbox_.pop_front();
    switch (out.kind) {
      case Outgoing::text:
      case Outgoing::binary: {
        ws.text(out.kind == Outgoing::text);
        if (out.kind == Outgoing::text && self->events_.on_write) self->events_.on_write(out.data);
        auto [ec, size] = co_await ws.async_write(asio::buffer(out.data), tuple_awaitable);
        if (ec) co_return;  // the reader sees the end
        break;
      }
      case Outgoing::close:
        self->closed_by_us_ = true;
        co_await ws.async_close(websocket::close_code::normal, tuple_awaitable);
        // Whatever was queued after the close is not sent.
        co_return;
      case Outgoing::drop:
      case Outgoing::reset: {
        self->closed_by_us_ = true;
        boost::system::error_code ignored;
        // Lingering for no time makes the close a reset.
        if (out.kind == Outgoing::reset)
          beast::get_lowest_layer(ws).socket().set_option(asio::ip::tcp::socket::linger(true, 0),
                                                          ignored);
        beast::get_lowest_layer(ws).close();
        co_return;
      }
    }
  }
}

awaitable<std::shared_ptr<Session>> accept(asio::ip::tcp::socket socket, Options options) {
  boost::system::error_code ignored;
  socket.set_option(asio::ip::tcp::no_delay(true), ignored);
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  stream.expires_after(options.handshake_time);
  auto [read_ec, read_size] = co_await http::async_read(stream, buffer, request, tuple_awaitable);
  if (read_ec || !websocket::is_upgrade(request)) co_return nullptr;
  // The WebSocket stream brings its own timeouts, so the handshake deadline must not go on running
  // beneath them.
  stream.expires_never();

  Session::Stream ws(std::move(stream));
  ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  ws.read_message_max(options.max_message_bytes);
  // Given the parsed request because its bytes have already been taken off the socket.
  auto [accept_ec] = co_await ws.async_accept(request, tuple_awaitable);
  if (accept_ec) co_return nullptr;
  co_return std::make_shared<Session>(std::move(ws), std::string(request.target()), options);
}

}  // namespace tovaro::ws_session
