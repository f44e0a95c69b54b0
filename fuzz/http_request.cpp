// One whole HTTP exchange with the server: the input is every byte a client sends on one
// connection (Beast's parser, the router, the handler, the reply), written to an in-process
// tovaro-server on a loopback port; then the client hangs up its sending side and reads what
// comes back until the server closes. The server serves the repo's site and catalog, and no
// daemon listens, so a join ends at the daemon's door. A reply never says 500.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "tovaro/server/server.hpp"

namespace asio = boost::asio;
using namespace tovaro::server;

namespace {

std::uint16_t server_port() {
  static std::optional<RunningServer> server;
  if (!server) {
    ServerConfig config;
    config.address = "127.0.0.1";
    config.port = 0;
    config.root = TOVARO_SOURCE_DIR;
    config.threads = 1;
    config.header_timeout = std::chrono::milliseconds(2000);
    config.idle_timeout = std::chrono::milliseconds(2000);
    config.body_timeout = std::chrono::milliseconds(2000);
    auto started = start_server(std::move(config));
    if (!started) std::abort();
    server.emplace(std::move(*started));
  }
  return server->port();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::uint16_t port = server_port();
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({asio::ip::make_address_v4("127.0.0.1"), port}, ec);
  if (ec) std::abort();
  asio::write(socket, asio::buffer(data, size), ec);
  socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  std::string reply;
  asio::read(socket, asio::dynamic_buffer(reply, 1 << 20), ec);
  if (std::string_view(reply).starts_with("HTTP/1.1 500")) std::abort();
  return 0;
}
