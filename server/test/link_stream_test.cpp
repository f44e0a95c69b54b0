// The daemon connection's stream: reads and writes served ahead of the worker's queue.
#include <gtest/gtest.h>

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tovaro/server/link_stream.hpp"

namespace tovaro::server::test {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

// A LinkStream connected to a plain socket on the same context, served ahead of the queue.
struct Connected {
  asio::io_context io{1};
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
  LinkStream stream{io.get_executor()};
  tcp::socket peer{io};

  Connected() {
    stream.next_layer().socket().connect(acceptor.local_endpoint());
    acceptor.accept(peer);
    stream.serve_ahead();
  }
};

TEST(LinkStream, ReadsAndWritesCompleteAheadOfWorkQueuedBeforeThem) {
  Connected c;
  auto& link_io = asio::use_service<LinkIo>(c.io);
  link_io.served_by_owner();
  std::vector<std::string> order;

  std::array<char, 16> in{};
  c.stream.async_read_some(asio::buffer(in), [&](error_code ec, std::size_t n) {
    order.push_back(ec ? "read failed" : "read " + std::string(in.data(), n));
  });
  const std::string out = "hello";
  c.stream.async_write_some(asio::buffer(out), [&](error_code ec, std::size_t n) {
    order.push_back(ec ? "write failed" : "wrote " + std::to_string(n));
  });
  asio::write(c.peer, asio::buffer(std::string("x")));  // in the stream's socket from here
  for (int i = 0; i < 3; ++i) asio::post(c.io, [&] { order.push_back("queued"); });

  // What a server worker does: a handler, then whatever the daemon connections have ready.
  while (order.size() < 5 && c.io.run_one() != 0) link_io.run_ready();

  EXPECT_EQ(order,
            (std::vector<std::string>{"queued", "wrote 5", "read x", "queued", "queued"}));
  std::array<char, 16> got{};
  std::size_t n = c.peer.read_some(asio::buffer(got));
  EXPECT_EQ(std::string(got.data(), n), "hello");
}

TEST(LinkStream, ReadsAndWritesCompleteUnderAPlainRun) {
  Connected c;
  std::array<char, 16> in{};
  std::string read;
  std::size_t written = 0;
  c.stream.async_read_some(asio::buffer(in), [&](error_code ec, std::size_t n) {
    if (!ec) read.assign(in.data(), n);
  });
  const std::string out = "hello";
  c.stream.async_write_some(asio::buffer(out), [&](error_code ec, std::size_t n) {
    if (!ec) written = n;
  });
  asio::write(c.peer, asio::buffer(std::string("pong")));

  c.io.run();  // returns once nothing is pending: no wait is left behind

  EXPECT_EQ(read, "pong");
  EXPECT_EQ(written, out.size());
}

TEST(LinkStream, ClosingEndsAPendingReadWithOperationAborted) {
  Connected c;
  std::array<char, 16> in{};
  std::optional<error_code> result;
  c.stream.async_read_some(asio::buffer(in),
                           [&](error_code ec, std::size_t) { result = ec; });
  c.stream.close();
  c.io.run();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, asio::error::operation_aborted);
  // The peer sees the connection end.
  std::array<char, 4> got{};
  error_code ec;
  c.peer.read_some(asio::buffer(got), ec);
  EXPECT_EQ(ec, asio::error::eof);
}

}  // namespace
}  // namespace tovaro::server::test
