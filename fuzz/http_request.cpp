// One whole HTTP connection: the input is every byte a client sends on it. The server's own
// connection code serves it over one end of a socket pair, request after request while the
// connection stays open; the other end sends the input, closes its sending side and reads
// every reply (a reply that never ends is cut after a second). Each input gets a fresh state
// over the repo's site and catalog; no daemon listens, so a join ends at the daemon's door.
// A reply never says 500.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "connection.hpp"
#include "store.hpp"

namespace asio = boost::asio;
using namespace tovaro::server;

namespace {

using Local = asio::local::stream_protocol;

ServerConfig config() {
  ServerConfig config;
  config.root = TOVARO_SOURCE_DIR;
  return config;
}

const std::vector<StoreItem>& store() {
  static const std::vector<StoreItem> items = load_store(config().catalog_dir());
  return items;
}

void must_not_throw(std::exception_ptr failure) {
  if (failure) std::abort();  // the connection catches what its handlers throw
}

asio::awaitable<void> send_all(Local::socket& client, std::string input) {
  co_await asio::async_write(client, asio::buffer(input), asio::as_tuple(asio::use_awaitable));
  boost::system::error_code ignored;
  client.shutdown(Local::socket::shutdown_send, ignored);
}

// Reads until the server closes the connection. A reply that never ends (an event stream) is
// cut after a while by closing the client's end, which ends the connection too.
asio::awaitable<void> read_all(Local::socket& client, std::string& replies) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer deadline(client.get_executor(), std::chrono::seconds(1));
  auto read =
      asio::async_read(client, asio::dynamic_buffer(replies), asio::as_tuple(asio::use_awaitable));
  auto expired = deadline.async_wait(asio::as_tuple(asio::use_awaitable));
  co_await (std::move(read) || std::move(expired));
  boost::system::error_code ignored;
  client.close(ignored);
}

// Whether any reply's status line says 500. The replies are read with a client's parser, one
// after the other, so that a body which quotes the request (a refused body's reason does) is
// never taken for a status line; where the replies can no longer be told apart (one cut short,
// the body of a reply to HEAD), the rest is not looked at.
bool any_reply_is_500(std::string_view replies) {
  namespace http = boost::beast::http;
  while (!replies.empty()) {
    http::response_parser<http::string_body> parser;
    parser.body_limit(boost::none);
    parser.eager(true);
    boost::system::error_code ec;
    std::size_t used = 0;
    while (!parser.is_done() && used < replies.size()) {
      used += parser.put(asio::buffer(replies.substr(used)), ec);
      if (ec) break;
    }
    if (parser.is_header_done() && parser.get().result_int() == 500) return true;
    if (!parser.is_done()) return false;
    replies.remove_prefix(used);
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto setup = std::make_shared<const ServerSetup>(
      ServerSetup{config(), create_router(SharedState(ServerState(store())))});
  asio::io_context io;
  Local::socket client(io);
  Local::socket server_end(io);
  asio::local::connect_pair(client, server_end);
  // The connection takes a TCP socket; every call it makes on it works on any stream socket.
  asio::ip::tcp::socket socket(io);
  socket.assign(asio::ip::tcp::v4(), server_end.release());

  std::string replies;
  asio::co_spawn(io, serve_connection(std::move(socket), setup), must_not_throw);
  asio::co_spawn(io, send_all(client, std::string(reinterpret_cast<const char*>(data), size)),
                 must_not_throw);
  asio::co_spawn(io, read_all(client, replies), must_not_throw);
  io.run();
  if (any_reply_is_500(replies)) std::abort();
  return 0;
}
