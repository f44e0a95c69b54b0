// The body of POST /api/profiles/:id/join and the daemon address it may name: whatever the
// body says, an address that passes the check is a loopback IP literal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <boost/asio/ip/address.hpp>

#include "daemon_link.hpp"
#include "join_request.hpp"
#include "json_body.hpp"

using namespace tovaro::server;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto request = read_json_body(body, read_join_request);
  if (!request || !request->daemon_addr) return 0;
  auto endpoint = check_daemon_addr(*request->daemon_addr);
  if (!endpoint) return 0;
  boost::system::error_code ec;
  auto ip = boost::asio::ip::make_address(endpoint->ip, ec);
  if (ec || !ip.is_loopback() || endpoint->port == 0) std::abort();
  return 0;
}
