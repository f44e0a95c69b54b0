// Streamed replies through a real connection: the pieces a source gives reach the client in
// order, chunked or with the length the handler named, and the source is let go when the
// client hangs up.
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>
#include <tovaro/testing/http_client.hpp>

#include "connection.hpp"
#include "store.hpp"

namespace tovaro::server {
namespace {

using namespace std::chrono_literals;

// Counts the Pieces objects now in existence. They are made and destroyed on the server's thread
// and read from the test's, hence the atomic.
std::atomic<int> sources_alive{0};

// Gives "a", an empty piece, "bc", then ends; or, endless, "tick" every 10 ms for ever.
class Pieces : public BodySource {
 public:
  explicit Pieces(bool endless) : endless_(endless) { ++sources_alive; }
  ~Pieces() override { --sources_alive; }

  // Each call gives one piece, and nullopt ends the body. An empty string is a piece like the
  // others and not the end.
  asio::awaitable<std::optional<std::string>> next() override {
    if (endless_) {
      // Waiting on the timer suspends the coroutine, so the single server thread can serve other
      // connections between ticks.
      asio::steady_timer timer(co_await asio::this_coro::executor, 10ms);
      co_await timer.async_wait(asio::use_awaitable);
      co_return std::string("tick");
    }
    // In chunked coding a chunk of length zero ends the body. If the empty piece were written as a
    // chunk, the client would get "a" and lose "bc".
    static constexpr const char* pieces[] = {"a", "", "bc"};
    if (given_ == std::size(pieces)) co_return std::nullopt;
    co_return std::string(pieces[given_++]);
  }

 private:
  bool endless_;
  std::size_t given_ = 0;
};

asio::awaitable<Response> chunked_pieces(RequestContext) {
  co_return streamed_reply(http::status::ok, std::make_unique<Pieces>(false));
}

asio::awaitable<Response> sized_pieces(RequestContext) {
  auto reply = streamed_reply(http::status::ok, std::make_unique<Pieces>(false));
  // Beast's chunked() clears the content length, so the length is set after it. The 3 is the total
  // of the pieces, 1 + 0 + 2 bytes.
  reply.chunked(false);
  reply.content_length(3);
  co_return reply;
}

asio::awaitable<Response> endless_pieces(RequestContext) {
  co_return streamed_reply(http::status::ok, std::make_unique<Pieces>(true));
}

// The acceptor is held by reference and must outlive this coroutine; the setup is shared with each
// connection.
asio::awaitable<void> accept_all(asio::ip::tcp::acceptor& acceptor,
                                 std::shared_ptr<const ServerSetup> setup) {
  while (true) {
    auto socket = co_await acceptor.async_accept(asio::use_awaitable);
    // Spawned without waiting, so the loop can accept the next client while this one is still
    // being served.
    asio::co_spawn(acceptor.get_executor(), serve_connection(std::move(socket), setup),
                   asio::detached);
  }
}

class StreamedReply : public ::testing::Test {
 protected:
  void SetUp() override {
    Router router{SharedState{ServerState{default_store()}}};
    router.add(http::verb::get, "/chunked", chunked_pieces);
    router.add(http::verb::get, "/sized", sized_pieces);
    router.add(http::verb::get, "/endless", endless_pieces);
    // The router is moved into a const setup, so the routes have to be added before this line.
    auto setup = std::make_shared<const ServerSetup>(ServerSetup{{}, std::move(router)});
    acceptor_.open(asio::ip::tcp::v4());
    acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    // Spawned before the thread starts: run() returns at once when the context has no work. The
    // acceptor already listens, so clients can connect as soon as SetUp returns.
    asio::co_spawn(io_, accept_all(acceptor_, setup), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  void TearDown() override {
    // accept_all loops for ever, so run() would not return by itself and join() would hang without
    // the stop.
    io_.stop();
    thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

  // Declared first so that it is destroyed last, after the acceptor that is built on it.
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_{io_};
  std::thread thread_;
};

TEST_F(StreamedReply, SendsEveryPieceInOrderChunkedOrWithTheGivenLength) {
  testing::HttpClient client(port());
  auto chunked = client.get("/chunked");
  ASSERT_TRUE(chunked) << chunked.error();
  // The pieces "a", "" and "bc" arrive joined; the empty one neither shows nor ends the body.
  EXPECT_EQ(chunked->body, "abc");
  EXPECT_EQ(chunked->header("transfer-encoding"), "chunked");
  EXPECT_TRUE(chunked->keep_alive);

  // The same connection goes on after a chunked body.
  auto sized = client.get("/sized");
  ASSERT_TRUE(sized) << sized.error();
  EXPECT_EQ(sized->body, "abc");
  EXPECT_EQ(sized->header("content-length"), "3");
  // A body is framed by its length or by chunks, so the sized reply must not name both.
  EXPECT_FALSE(sized->header("transfer-encoding"));
}

TEST_F(StreamedReply, HeadSendsTheHeaderAloneAndTheSourceIsLetGo) {
  testing::RawConnection raw(port());
  ASSERT_TRUE(raw.send("HEAD /endless HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  // The source behind "/endless" never finishes, so the connection closes within 5 s only if the
  // body is not sent for HEAD.
  auto received = raw.read_until_closed(5s);
  EXPECT_TRUE(received.closed);
  EXPECT_TRUE(received.bytes.starts_with("HTTP/1.1 200 OK\r\n")) << received.bytes;
  // The blank line that ends the header is also the last thing received, so no body bytes follow.
  EXPECT_TRUE(received.bytes.ends_with("\r\n\r\n")) << received.bytes;
  // The server's thread may release the source slightly after the client sees the close, so the
  // count is polled for up to 500 times 10 ms, about 5 s.
  for (int i = 0; i < 500 && sources_alive > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(sources_alive, 0);
}

TEST_F(StreamedReply, AClientThatHangsUpEndsTheStreamAndItsSource) {
  {
    testing::RawConnection raw(port());
    ASSERT_TRUE(raw.send("GET /endless HTTP/1.1\r\nHost: x\r\n\r\n"));
    // This reply never ends, so the read gives up after 200 ms and returns what has come by then,
    // with ticks 10 ms apart.
    auto received = raw.read_until_closed(200ms);
    // One chunk as sent on the wire: the length 4, the text, and a line end after each.
    EXPECT_NE(received.bytes.find("4\r\ntick\r\n"), std::string::npos) << received.bytes;
    EXPECT_EQ(sources_alive, 1);
  }
  // The connection was closed when raw left the block above. The server notices only when it next
  // uses the socket, so the count is polled again.
  for (int i = 0; i < 500 && sources_alive > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(sources_alive, 0);
}

}  // namespace
}  // namespace tovaro::server
