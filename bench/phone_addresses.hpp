#pragma once
// Where a benchmark's phones speak from: 127.0.1.x, 32 phones an address, as guests' phones
// each have their own on the Wi-Fi and the server takes at most 64 connections from one
// address. Every 127/8 address is local on Linux; a Mac needs lo0 aliases for them first.

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/address_v4.hpp>

namespace tovaro::bench {

inline constexpr int phones_per_address = 32;

// The loopback address phone `index` speaks from.
inline boost::asio::ip::address phone_address(int index) {
  return boost::asio::ip::make_address_v4(boost::asio::ip::address_v4::loopback().to_uint() + 256 +
                                          static_cast<unsigned>(index / phones_per_address));
}

}  // namespace tovaro::bench
