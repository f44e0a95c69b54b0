#pragma once
// The address under which phones on the local network reach this host's web server.
//
// Both functions look afresh on every call (nothing is cached), so a caller that asks per
// request follows the host across network changes. Nothing is ever sent on the network.

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/ip/address_v4.hpp>

namespace tovaro::protocol {

// The port of the phone-facing web server, as it appears in links.
inline constexpr std::uint16_t web_port = 7913;

// The local IPv4 address the host would use to reach the outside: the local address that the
// routing table picks for a UDP socket connected to a documentation-range address (connecting
// a UDP socket only selects a route; no packet leaves). Nothing when there is no route, or
// when the picked address is unspecified or loopback.
std::optional<boost::asio::ip::address_v4> lan_ip();

// "http://{lan_ip}:7913", or "http://127.0.0.1:7913" when there is no LAN address. No
// trailing slash.
std::string web_base_url();

// The building blocks of the two above, for callers and tests that choose the probe target.
std::optional<boost::asio::ip::address_v4> lan_ip_towards(boost::asio::ip::address_v4 probe,
                                                          std::uint16_t probe_port);
std::string web_base_url_for(std::optional<boost::asio::ip::address_v4> host);

}  // namespace tovaro::protocol
