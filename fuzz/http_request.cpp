// One whole HTTP connection in memory: the input is every byte a client sends on it. They go
// through the connection's own steps (Beast's parser within the server's limits, the router,
// the body checks, the handler, the reply) on Beast's in-memory stream instead of a socket,
// request after request while the connection stays open. Each input gets a fresh state over
// the repo's site and catalog; no daemon listens, so a join ends at the daemon's door. A
// reply never says 500.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include "connection.hpp"
#include "store.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using namespace tovaro::server;

namespace {

ServerConfig config() {
  ServerConfig config;
  config.root = TOVARO_SOURCE_DIR;
  return config;
}

const std::vector<StoreItem>& store() {
  static const std::vector<StoreItem> items = load_store(config().catalog_dir());
  return items;
}

// The reply as the connection writes it: the header alone for HEAD.
template <class Body>
void write_reply(beast::test::stream& stream, http::response<Body>& reply, bool header_only) {
  http::response_serializer<Body> serializer(reply);
  boost::system::error_code ec;
  if (header_only) {
    http::write_header(stream, serializer, ec);
  } else {
    http::write(stream, serializer, ec);
  }
}

void handler_done(std::exception_ptr failure) {
  if (failure) std::abort();  // the handler's exceptions are the connection's to catch
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ServerSetup setup{config(), create_router(SharedState(ServerState(store())))};
  asio::io_context io;
  beast::test::stream connection(io, std::string_view(reinterpret_cast<const char*>(data), size));
  beast::test::stream client(io);
  connection.connect(client);
  connection.close_remote();  // the client has sent everything: then end of stream

  beast::flat_buffer buffer;
  while (true) {
    Parser parser;
    limit(parser);
    boost::system::error_code ec;
    http::read_header(connection, buffer, parser, ec);
    auto exchange = start_exchange(ec, parser, setup.router);
    if (!exchange) break;
    if (exchange->read_body) {
      http::read(connection, buffer, parser, ec);
      if (!end_body(*exchange, ec)) break;
    }
    if (exchange->call) {
      asio::co_spawn(io, call_handler(*exchange, parser.get(), setup, io.get_executor()),
                     handler_done);
      io.run();
      io.restart();
    }
    finish_reply(*exchange);
    std::visit([&](auto& reply) { write_reply(connection, reply, exchange->header_only); },
               exchange->response);
    if (!exchange->keep_open) break;
  }
  if (client.str().find("HTTP/1.1 500") != std::string_view::npos) std::abort();
  return 0;
}
