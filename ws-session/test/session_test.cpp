/*
 * Checks over a real loopback connection that a peer which stops reading cannot make the outbox
 * grow without bound. `flood` plays the server and sends large frames while the client, once
 * connected, reads nothing; the socket buffers fill, the writer stalls and the outbox reaches its
 * limit. Both sides run on one io_context in the test's own thread, so `Outcome` needs no locking.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <tovaro/ws_session/session.hpp>

namespace tovaro::ws_session {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::awaitable;
using asio::use_awaitable;
using tcp = asio::ip::tcp;
using Client = websocket::stream<beast::tcp_stream>;

struct Outcome {
  int sent = 0;
  bool ended = false;
  bool closed_by_us = false;
};

// Accepts one connection and sends it 1 MiB frames, one per millisecond, until the session
// ends or 256 are sent.
awaitable<void> flood(tcp::acceptor* acceptor, Outcome* outcome) {
  // A limit of 4 is reached soon after the writer stalls, well before the 256 frames are used up.
  auto session =
      co_await accept(co_await acceptor->async_accept(use_awaitable), Options{.max_outbox = 4});
  // `ended` then stays false, which fails the test.
  if (!session) co_return;
  Events events;
  events.on_end = [outcome](Session& s, const boost::system::error_code&) {
    outcome->ended = true;
    outcome->closed_by_us = s.closed_by_us();
  };
  session->start(std::move(events));
  const std::string frame(1 << 20, 'x');
  asio::steady_timer pause(acceptor->get_executor());
  while (!session->ended() && outcome->sent < 256) {
    session->send(frame);
    ++outcome->sent;
    pause.expires_after(std::chrono::milliseconds(1));
    // Suspending here gives the session's reader and writer their turn on the shared thread.
    co_await pause.async_wait(use_awaitable);
  }
}

// Opens the connection and then reads nothing.
awaitable<void> connect_silently(Client* client, tcp::endpoint endpoint) {
  co_await beast::get_lowest_layer(*client).async_connect(endpoint, use_awaitable);
  co_await client->async_handshake("127.0.0.1", "/", use_awaitable);
}

// Turns an exception that escapes a coroutine into a test failure.
void fail_on_throw(std::exception_ptr failure) {
  if (failure) ADD_FAILURE() << "a coroutine of the test failed";
}

TEST(Session, DropsAPeerThatStopsReadingOnceTheOutboxIsFull) {
  asio::io_context ioc;
  tcp::acceptor acceptor(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  Client client(ioc);
  Outcome outcome;
  asio::co_spawn(ioc, flood(&acceptor, &outcome), fail_on_throw);
  asio::co_spawn(ioc, connect_silently(&client, acceptor.local_endpoint()), fail_on_throw);
  // Up to 200 rounds of 50 ms, about ten seconds, but no further round once the session has ended.
  for (int i = 0; i < 200 && !outcome.ended; ++i) ioc.run_for(std::chrono::milliseconds(50));

  EXPECT_TRUE(outcome.ended) << outcome.sent << " frames sent";
  EXPECT_TRUE(outcome.closed_by_us);
  // Reaching 256 would mean that `flood` ran to its own cap.
  EXPECT_LT(outcome.sent, 256);
}

}  // namespace
}  // namespace tovaro::ws_session
