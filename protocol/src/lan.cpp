#include "tovaro/protocol/lan.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

namespace tovaro::protocol {

namespace {

namespace asio = boost::asio;
using asio::ip::address_v4;
using asio::ip::udp;

// An address of the documentation range (RFC 5737): never a real peer, and nothing is ever
// sent to it; it only makes the kernel choose the outgoing route.
constexpr address_v4::bytes_type route_probe_address{203, 0, 113, 1};
constexpr std::uint16_t route_probe_port = 80;

// Sockets need an executor even for the synchronous calls used here; the context is never run.
asio::io_context& probe_context() {
  static asio::io_context context;
  return context;
}

}  // namespace

std::optional<address_v4> lan_ip_towards(address_v4 probe, std::uint16_t probe_port) {
  boost::system::error_code ec;
  udp::socket socket(probe_context());
  socket.open(udp::v4(), ec);
  if (ec) return std::nullopt;
  socket.bind(udp::endpoint(address_v4::any(), 0), ec);
  if (ec) return std::nullopt;
  socket.connect(udp::endpoint(probe, probe_port), ec);
  if (ec) return std::nullopt;
  const udp::endpoint local = socket.local_endpoint(ec);
  if (ec || !local.address().is_v4()) return std::nullopt;
  const address_v4 ip = local.address().to_v4();
  if (ip.is_unspecified() || ip.is_loopback()) return std::nullopt;
  return ip;
  // The socket closes when it goes out of scope, on every path.
}

std::optional<address_v4> lan_ip() {
  return lan_ip_towards(address_v4(route_probe_address), route_probe_port);
}

std::string web_base_url_for(std::optional<address_v4> host) {
  const std::string ip = host ? host->to_string() : std::string("127.0.0.1");
  return "http://" + ip + ":" + std::to_string(web_port);
}

std::string web_base_url() {
  return web_base_url_for(lan_ip());
}

}  // namespace tovaro::protocol
