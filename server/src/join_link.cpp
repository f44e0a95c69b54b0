#include "tovaro/server/join_link.hpp"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "tovaro/logging/log.hpp"
#include "tovaro/protocol/messages.hpp"

namespace tovaro::server {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using steady = std::chrono::steady_clock;

struct FrameWait {
  asio::any_completion_handler<void()> resume;
};

namespace {

constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

// Resumes a wait that is still pending, here and now: its callers (the reader and the
// deadline) run on the link's thread, which is the waiting join's too.
void resume_wait(FrameWait& wait) {
  if (!wait.resume) return;
  auto resume = std::move(wait.resume);
  std::move(resume)();
}

// Resumes the join waiting on `link`, if any, without going through the event queue: the
// reply to the phone goes out as part of handling the frame that completes the join.
void wake_waiter(DaemonLink& link) {
  auto wait = link.wait.lock();
  if (!wait) return;
  link.wait.reset();
  link.wait_deadline.cancel();
  resume_wait(*wait);
}

// Waits until the reader queues a frame, reading ends, or `deadline` passes.
template <class Token>
auto async_wait_for_frame(DaemonLink& link, steady::time_point deadline, Token&& token) {
  return asio::async_initiate<Token, void()>(
      [&link, deadline](auto handler) {
        auto wait = std::make_shared<FrameWait>(FrameWait{std::move(handler)});
        link.wait = wait;
        link.wait_deadline.expires_at(deadline);
        link.wait_deadline.async_wait([wait](boost::system::error_code) {
          resume_wait(*wait);  // nothing left to do when a frame came first
        });
      },
      token);
}

void log_reader_failure(std::exception_ptr failure) {
  if (!failure) return;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    log::error("tovaro_server", "daemon reader failed", {{"reason", e.what()}});
  }
}

// Reads frames until the connection ends, queueing the text ones for the join.
asio::awaitable<void> read_frames(DaemonLinkPtr link) {
  beast::flat_buffer buffer;
  for (;;) {
    auto [ec, size] = co_await link->ws.async_read(buffer, tuple_awaitable);
    if (ec) break;
    if (link->ws.got_text()) {
      link->frames.push_back(beast::buffers_to_string(buffer.data()));
      wake_waiter(*link);
    }
    buffer.consume(size);
  }
  link->ended = true;
  wake_waiter(*link);
}

}  // namespace

DaemonLink::DaemonLink(asio::any_io_executor executor) : ws(executor), wait_deadline(executor) {}

asio::awaitable<std::expected<DaemonLinkPtr, std::string>> open_daemon_link(
    asio::any_io_executor executor, DaemonEndpoint endpoint, std::string host) {
  auto link = std::make_shared<DaemonLink>(executor);
  auto& stream = beast::get_lowest_layer(link->ws);
  boost::system::error_code ec;
  auto address = asio::ip::make_address(endpoint.ip, ec);
  if (ec) co_return std::unexpected(ec.message());

  stream.expires_after(daemon_open_limit);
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
  link->ws.next_layer().serve_ahead();
  link->ws.text(true);
  asio::co_spawn(executor, read_frames(link), log_reader_failure);
  co_return link;
}

asio::awaitable<void> send_text(DaemonLinkPtr link, std::string text) {
  if (link->ended) co_return;
  beast::get_lowest_layer(link->ws).expires_after(daemon_send_limit);
  co_await link->ws.async_write(asio::buffer(text), tuple_awaitable);
}

asio::awaitable<std::optional<std::string>> next_text_frame(DaemonLinkPtr link,
                                                            steady::time_point deadline) {
  while (link->frames.empty()) {
    if (link->ended || steady::now() >= deadline) co_return std::nullopt;
    co_await async_wait_for_frame(*link, deadline, asio::use_awaitable);
  }
  std::string frame = std::move(link->frames.front());
  link->frames.pop_front();
  co_return frame;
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
  link.ws.next_layer().close();
}

namespace {

// The next frame that decodes as a daemon message, passing over the others; none once the
// connection has ended or `deadline` passed.
asio::awaitable<std::optional<protocol::ServerMessage>> next_message(
    DaemonLinkPtr link, steady::time_point deadline) {
  for (;;) {
    auto frame = co_await next_text_frame(link, deadline);
    if (!frame) co_return std::nullopt;
    auto message = protocol::decode_server_message(*frame);
    if (message) co_return std::move(*message);
  }
}

}  // namespace

asio::awaitable<std::optional<protocol::PartySnapshot>> read_welcome(DaemonLinkPtr link) {
  const auto deadline = steady::now() + daemon_reply_limit;
  for (;;) {
    auto message = co_await next_message(link, deadline);
    if (!message) co_return std::nullopt;
    if (auto* welcome = std::get_if<protocol::server::Welcome>(&*message)) {
      co_return std::move(welcome->party);
    }
  }
}

asio::awaitable<std::optional<protocol::PlayerId>> wait_for_new_player(
    DaemonLinkPtr link, std::unordered_set<protocol::PlayerId> known, std::string name) {
  const auto deadline = steady::now() + daemon_reply_limit;
  for (;;) {
    auto message = co_await next_message(link, deadline);
    if (!message) co_return std::nullopt;
    auto* state = std::get_if<protocol::server::PartyState>(&*message);
    if (!state) continue;
    for (const protocol::Player& player : state->party.players) {
      if (!known.contains(player.id) && player.name == name) co_return player.id;
    }
  }
}

}  // namespace tovaro::server
