#include "tovaro/overlay/net.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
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
#include <expected>
#include <optional>
#include <thread>

#include "tovaro/logging/log.hpp"
#include "tovaro/protocol/party.hpp"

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

// One open session: a reader coroutine and a writer coroutine share the stream (Beast allows
// one read and one write in flight together; both run on the link's one thread). The writer
// sleeps on `wake_timer` while the command channel is empty; a queued command cancels it.
struct SessionIo {
  explicit SessionIo(const asio::any_io_executor& ex) : ws(ex), wake_timer(ex) {}

  websocket::stream<beast::tcp_stream> ws;
  asio::steady_timer wake_timer;
};

bool is_end_of_stream(const beast::error_code& ec) {
  return ec == websocket::error::closed || ec == asio::error::eof ||
         ec == beast::http::error::end_of_stream;
}

// Removes the hook that wakes this session when the session ends.
struct WakeHookGuard {
  CommandReceiver& commands;
  ~WakeHookGuard() { commands.set_wake({}); }
};

void handle_frame(const std::string& text, EventSender& events);

// Reads the daemon's frames until the session ends; why it ended.
asio::awaitable<std::string> read_frames(std::shared_ptr<SessionIo> io, EventSender& events) {
  beast::flat_buffer buffer;
  for (;;) {
    auto [read_error, size] = co_await io->ws.async_read(buffer, use_tuple);
    if (read_error) {
      if (is_end_of_stream(read_error)) co_return std::string(closed_by_daemon);
      co_return read_error.message();
    }
    if (io->ws.got_text()) handle_frame(beast::buffers_to_string(buffer.data()), events);
    buffer.consume(buffer.size());
  }
}

// Writes every queued command, in order, until a write fails; why it failed. Between commands
// it sleeps until woken, or at most `poll_bound`.
asio::awaitable<std::string> write_commands(std::shared_ptr<SessionIo> io,
                                            CommandReceiver& commands) {
  for (;;) {
    while (auto command = commands.try_recv()) {
      const std::string text = protocol::to_json(*command);
      auto [write_error, written] = co_await io->ws.async_write(asio::buffer(text), use_tuple);
      if (write_error) {
        // Ends the reader's pending read too.
        beast::error_code ignored;
        beast::get_lowest_layer(io->ws).socket().close(ignored);
        co_return write_error.message();
      }
    }
    io->wake_timer.expires_after(poll_bound);
    co_await io->wake_timer.async_wait(use_tuple);
    // The reader ended the session: leave what is queued for the next one.
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) co_return std::string();
  }
}

void handle_frame(const std::string& text, EventSender& events) {
  auto decoded = protocol::decode_server_message(text);
  if (!decoded) {
    log::warn(log_target, "overlay: unparseable server message",
              {{"e", decoded.error().message()}});
    return;
  }
  if (auto* party = protocol::party_of(*decoded)) {
    events.send(Snapshot{std::make_unique<protocol::PartySnapshot>(std::move(*party))});
  } else if (auto* error = std::get_if<protocol::server::Error>(&*decoded)) {
    log::warn(log_target, "overlay: daemon error", {{"message", error->message}});
  }
}

asio::awaitable<void> link_loop(std::string address, EventSender events, CommandReceiver commands) {
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (;;) {
    const std::string why = co_await connection(address, events, commands);
    log::warn(log_target, "overlay: daemon connection dropped", {{"e", why}});
    events.send(Disconnected{});
    pause.expires_after(retry_pause);
    co_await pause.async_wait(use_tuple);
  }
}

// Resolves, connects, does the WebSocket handshake and writes the hello: the open session,
// or why it did not open.
asio::awaitable<std::expected<std::shared_ptr<SessionIo>, std::string>> open_session(
    std::string address) {
  const auto ex = co_await asio::this_coro::executor;

  // "host:port"; the URL is "ws://" followed by it, so the handshake asks for "/".
  const auto colon = address.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == address.size()) {
    co_return std::unexpected("invalid daemon address `" + address + "`: expected host:port");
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
  if (resolve_error) co_return std::unexpected(resolve_error.message());

  tcp_layer.expires_after(connect_timeout);
  auto [connect_error, endpoint] = co_await tcp_layer.async_connect(endpoints, use_tuple);
  if (connect_error) co_return std::unexpected(connect_error.message());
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
  if (handshake_error) co_return std::unexpected(handshake_error.message());

  io->ws.text(true);
  const std::string hello = protocol::to_json(protocol::client::Hello{});
  auto [hello_error, hello_size] = co_await io->ws.async_write(asio::buffer(hello), use_tuple);
  if (hello_error) co_return std::unexpected(hello_error.message());
  co_return io;
}

constexpr log::LogFailure log_link_end{log_target, "overlay: daemon link stopped", "e"};

}  // namespace

asio::awaitable<std::string> connection(std::string address, EventSender& events,
                                        CommandReceiver& commands) {
  const auto ex = co_await asio::this_coro::executor;
  auto opened = co_await open_session(address);
  if (!opened) co_return opened.error();
  std::shared_ptr<SessionIo> io = std::move(*opened);

  log::info(log_target, "overlay: connected to daemon", {{"addr", address}});
  events.send(Connected{});

  // From here a queued command wakes the writer at once.
  WakeHookGuard guard{commands};
  commands.set_wake([weak = std::weak_ptr<SessionIo>(io), ex] {
    asio::post(ex, [weak] {
      if (auto io = weak.lock()) io->wake_timer.cancel();
    });
  });

  // The session ends with the first of the two to end; the other is cancelled.
  using namespace asio::experimental::awaitable_operators;
  auto ended = co_await (read_frames(io, events) || write_commands(io, commands));
  co_return std::visit([](std::string& why) { return std::move(why); }, ended);
}

void spawn(asio::io_context& io, std::string address, EventSender events,
           CommandReceiver commands) {
  asio::co_spawn(io, link_loop(std::move(address), std::move(events), std::move(commands)),
                 log_link_end);
}

Thread::Thread(std::string address, EventSender events, CommandReceiver commands) {
  try {
    io_ = std::make_unique<asio::io_context>(1);
  } catch (const std::exception& error) {
    log::error(log_target, "overlay: could not build the daemon link's async runtime",
               {{"e", error.what()}});
    // The channel ends go here, so the window sees the link gone and drops its commands.
    return;
  }
  spawn(*io_, std::move(address), std::move(events), std::move(commands));
  // Returns early only if the link's task died, which it logs.
  thread_ = std::thread([io = io_.get()] { io->run(); });
}

Thread::~Thread() {
  if (io_) io_->stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace net
}  // namespace tovaro::overlay
