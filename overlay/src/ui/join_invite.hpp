#pragma once
// What the TV shows guests so they can join from their phones: the address of the studio page
// on this host's LAN, and its QR code.
//
// The address is looked up when `JoinInvites` is made and again whenever it is asked for
// `refresh_interval` or more after the last look, so the code follows the host across
// networks. A look-up is a UDP socket connected to pick a route (no packet leaves, nothing
// waits on the network), a few system calls, cheap enough for the window thread; the code is
// encoded again only when the address changes.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/ip/address_v4.hpp>

#include "tovaro/qr_code/qr_code.hpp"

namespace tovaro::overlay::ui {

struct JoinInvite {
  std::string link;                       // the studio page's address for phones
  std::optional<qr_code::QrMatrix> code;  // absent with no LAN address: no phone could use it
  friend bool operator==(const JoinInvite&, const JoinInvite&) = default;
};

// The invite for a host with `lan` as its LAN address: the server's base address followed by
// "/mobile", with its QR code; the loopback address and no code when there is no LAN address.
JoinInvite join_invite_for(std::optional<boost::asio::ip::address_v4> lan);

// Where the LAN address comes from: `protocol::lan_ip` in the program, a fixed answer in tests.
using LanSource = std::function<std::optional<boost::asio::ip::address_v4>()>;

class JoinInvites {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds refresh_interval{10};

  // Looks the address up at once.
  JoinInvites(LanSource source, Clock::time_point now);

  // The invite, after a new look-up when the last one is `refresh_interval` old.
  const JoinInvite& at(Clock::time_point now);

 private:
  LanSource source_;
  Clock::time_point looked_at_;
  std::optional<boost::asio::ip::address_v4> lan_;
  JoinInvite invite_;
};

}  // namespace tovaro::overlay::ui
