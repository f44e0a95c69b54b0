#include "tovaro/overlay/net.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <thread>

#include "tovaro/logging/log.hpp"

namespace tovaro::overlay {

Channels make_channels() {
  auto [event_sender, event_receiver] = make_channel<NetEvent>();
  auto [command_sender, command_receiver] = make_channel<protocol::ClientMessage>();
  return {std::move(event_sender), std::move(event_receiver), std::move(command_sender),
          std::move(command_receiver)};
}

namespace net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view closed_by_daemon = "daemon closed the connection";

// What one open session shares between its task and the completion of its pending read.
// The session keeps one read outstanding at all times and writes between reads; Beast allows
// one read and one write in flight together, and everything runs on the link's one thread.
struct SessionIo {
  explicit SessionIo(const asio::any_io_executor& ex) : ws(ex), wake_timer(ex) {}

  websocket::stream<beast::tcp_stream> ws;
  beast::flat_buffer buffer;
  std::optional<beast::error_code> read_result;  // set when the pending read completes
  asio::steady_timer wake_timer;                  // the task sleeps on it between events
  bool woken = false;

  void wake() {
    woken = true;
    wake_timer.cancel();
  }
};

void start_read(const std::shared_ptr<SessionIo>& io) {
  io->ws.async_read(io->buffer, [io](beast::error_code ec, std::size_t) {
    io->read_result = ec;
    io->wake();
  });
}

bool is_end_of_stream(const beast::error_code& ec) {
  return ec == websocket::error::closed || ec == asio::error::eof ||
         ec == beast::http::error::end_of_stream;
}

// Removes the hook that wakes this session when the session ends.
struct WakeHookGuard {
  CommandReceiver& commands;
  ~WakeHookGuard() { commands.set_wake({}); }
};

void handle_frame(const std::string& text, EventSender& events) {
  auto decoded = protocol::decode_server_message(text);
  if (!decoded) {
    log::warn(log_target, "overlay: unparseable server message",
              {{"e", decoded.error().message()}});
    return;
  }
  if (auto* welcome = std::get_if<protocol::server::Welcome>(&*decoded)) {
    events.send(Snapshot{std::make_unique<protocol::PartySnapshot>(std::move(welcome->party))});
  } else if (auto* state = std::get_if<protocol::server::PartyState>(&*decoded)) {
    events.send(Snapshot{std::make_unique<protocol::PartySnapshot>(std::move(state->party))});
  } else if (auto* error = std::get_if<protocol::server::Error>(&*decoded)) {
    log::warn(log_target, "overlay: daemon error", {{"message", error->message}});
  }
}

asio::awaitable<void> link_loop(std::string address, EventSender events,
                                CommandReceiver commands, Wakeup wakeup) {
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (;;) {
    const std::string why = co_await connection(address, events, commands, wakeup);
    log::warn(log_target, "overlay: daemon connection dropped", {{"e", why}});
    events.send(Disconnected{});
    pause.expires_after(retry_pause);
    co_await pause.async_wait(use_tuple);
  }
}

void log_link_end(std::exception_ptr e) {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& error) {
    log::error(log_target, "overlay: daemon link stopped", {{"e", error.what()}});
  }
}

}  // namespace

asio::awaitable<std::string> connection(std::string address, EventSender& events,
                                        CommandReceiver& commands, Wakeup wakeup) {
  const auto ex = co_await asio::this_coro::executor;

  // "host:port"; the URL is "ws://" followed by it, so the handshake asks for "/".
  const auto colon = address.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == address.size()) {
    co_return "invalid daemon address `" + address + "`: expected host:port";
  }
  std::string host = address.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  const std::string port = address.substr(colon + 1);

  auto io = std::make_shared<SessionIo>(ex);
  auto& tcp_layer = beast::get_lowest_layer(io->ws);

  tcp::resolver resolver(ex);
  auto [resolve_error, endpoints] = co_await resolver.async_resolve(host, port, use_tuple);
  if (resolve_error) co_return resolve_error.message();

  tcp_layer.expires_after(connect_timeout);
  auto [connect_error, endpoint] = co_await tcp_layer.async_connect(endpoints, use_tuple);
  if (connect_error) co_return connect_error.message();
  tcp_layer.expires_never();

  // The plain upgrade request: no subprotocol, and not even Beast's User-Agent header.
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = connect_timeout;
  timeouts.idle_timeout = websocket::stream_base::none();
  timeouts.keep_alive_pings = false;
  io->ws.set_option(timeouts);
  io->ws.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& request) { request.erase(beast::http::field::user_agent); }));
  auto [handshake_error] = co_await io->ws.async_handshake(address, "/", use_tuple);
  if (handshake_error) co_return handshake_error.message();

  io->ws.text(true);
  const std::string hello = protocol::to_json(protocol::client::Hello{});
  auto [hello_error, hello_size] = co_await io->ws.async_write(asio::buffer(hello), use_tuple);
  if (hello_error) co_return hello_error.message();

  log::info(log_target, "overlay: connected to daemon", {{"addr", address}});
  events.send(Connected{});

  // From here a queued command wakes the session at once.
  WakeHookGuard guard{commands};
  if (wakeup == Wakeup::on_send) {
    commands.set_wake([weak = std::weak_ptr<SessionIo>(io), ex] {
      asio::post(ex, [weak] {
        if (auto io = weak.lock()) io->wake();
      });
    });
  }

  start_read(io);
  for (;;) {
    io->woken = false;

    while (auto command = commands.try_recv()) {
      const std::string text = protocol::to_json(*command);
      auto [write_error, written] = co_await io->ws.async_write(asio::buffer(text), use_tuple);
      if (write_error) {
        beast::error_code ignored;
        tcp_layer.socket().close(ignored);
        co_return write_error.message();
      }
    }

    if (io->read_result) {
      const beast::error_code read_error = *std::exchange(io->read_result, std::nullopt);
      if (read_error) {
        if (is_end_of_stream(read_error)) co_return std::string(closed_by_daemon);
        co_return read_error.message();
      }
      if (io->ws.got_text()) handle_frame(beast::buffers_to_string(io->buffer.data()), events);
      io->buffer.consume(io->buffer.size());
      start_read(io);
      continue;
    }

    if (io->woken) continue;
    io->wake_timer.expires_after(poll_bound);
    co_await io->wake_timer.async_wait(use_tuple);
  }
}

void spawn(asio::io_context& io, std::string address, EventSender events,
           CommandReceiver commands, Wakeup wakeup) {
  asio::co_spawn(io,
                 link_loop(std::move(address), std::move(events), std::move(commands), wakeup),
                 log_link_end);
}

void run(std::string address, EventSender events, CommandReceiver commands) {
  std::optional<asio::io_context> io;
  try {
    io.emplace(1);
  } catch (const std::exception& error) {
    log::error(log_target, "overlay: could not build the daemon link's async runtime",
               {{"e", error.what()}});
  }
  if (io) {
    spawn(*io, std::move(address), std::move(events), std::move(commands));
    io->run();  // returns only if the link's task died, which it logs
  } else {
    // Let the window thread see the link as gone, so its commands are dropped, not hoarded.
    EventSender drop_events = std::move(events);
    CommandReceiver drop_commands = std::move(commands);
  }
  // The window keeps running offline; this thread has nothing left to do.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

}  // namespace net
}  // namespace tovaro::overlay
