// One whole HTTP connection: the input is every byte a client sends on it. The server's own
// connection code serves it over one end of a socket pair, request after request while the
// connection stays open; the other end sends the input, closes its sending side and reads
// every reply (a reply that never ends is cut after a second). Each input gets a fresh state
// over the repo's site and catalog; no daemon listens, so a join ends at the daemon's door.
// No reply has status 500 (its status line, that is: a refusal's text may quote what the
// client sent, "HTTP/1.1 500" included).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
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

namespace http = boost::beast::http;

// Parses one message of `Parser` from the start of `text`; how many bytes it took, none when
// the message is cut short or malformed.
template <class Parser>
std::size_t parse_one(Parser& parser, std::string_view text) {
  parser.eager(true);
  parser.body_limit(boost::none);
  std::size_t used = 0;
  while (!parser.is_done()) {
    boost::system::error_code ec;
    const auto n = parser.put(asio::buffer(text.data() + used, text.size() - used), ec);
    used += n;
    if (ec || n == 0) return 0;
  }
  return used;
}

// Whether a reply the connection sent has status 500. The replies are read one after the
// other, each paired with its request (a reply to HEAD has no body whatever its length says).
bool a_reply_says_500(std::string_view input, std::string_view replies) {
  while (!replies.empty()) {
    bool head = false;
    if (!input.empty()) {
      http::request_parser<http::string_body> request;
      const auto used = parse_one(request, input);
      head = request.is_header_done() && request.get().method() == http::verb::head;
      input.remove_prefix(used == 0 ? input.size() : used);
    }
    http::response_parser<http::string_body> reply;
    reply.skip(head);
    const auto used = parse_one(reply, replies);
    if (reply.is_header_done() && reply.get().result_int() == 500) return true;
    if (used == 0) return false;  // cut short: a stream of events the client stopped reading
    // "100 Continue" comes before the reply to the same request.
    if (reply.get().result_int() == 100) {
      http::response_parser<http::string_body> final_reply;
      final_reply.skip(head);
      replies.remove_prefix(used);
      const auto more = parse_one(final_reply, replies);
      if (final_reply.is_header_done() && final_reply.get().result_int() == 500) return true;
      if (more == 0) return false;
      replies.remove_prefix(more);
      continue;
    }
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
  if (a_reply_says_500({reinterpret_cast<const char*>(data), size}, replies)) std::abort();
  return 0;
}
