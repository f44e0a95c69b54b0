#pragma once
// What a phone sends to POST /api/profiles/:id/join, and the checks on it made before any
// connection is opened.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tovaro/json/json.hpp"
#include "tovaro/protocol/types.hpp"

namespace tovaro::server {

// Every field is optional; missing and null both mean none.
struct JoinSessionRequest {
  std::optional<std::string> daemon_addr;   // host:port; none: the configured one
  std::optional<protocol::PlayerId> claim;  // the party player to apply the profile to
  std::optional<protocol::SeatIndex> seat;  // a seat whose player is to be claimed
};

// Reads the body (an object in any key order, or an array of the values in field order).
// A `claim` that is not a UUID string or a `seat` outside 0 to 255 is refused.
std::expected<JoinSessionRequest, json::Error> read_join_request(const json::Value& value);

// Where to reach the daemon: a loopback IP literal and a port, ready to connect to without
// any name resolution.
struct DaemonEndpoint {
  std::string ip;  // "127.0.0.1" (also for "localhost") or "::1"
  std::uint16_t port = 0;
};

enum class AddressProblem {
  not_loopback,  // the host is not 127.0.0.0/8, [::1] or "localhost": refuse the request
  unusable,      // a loopback host but no usable port: the connection cannot be opened
};

struct AddressError {
  AddressProblem problem;
  std::string reason;
};

// Checks a daemon address of the form host:port. The phone chooses it, so only this machine
// is allowed: the host must be an IPv4 literal in 127.0.0.0/8, the IPv6 literal ::1 in
// brackets, or "localhost" (any letter case), which stands for 127.0.0.1. Pure: no name is
// ever resolved.
std::expected<DaemonEndpoint, AddressError> check_daemon_addr(std::string_view address);

}  // namespace tovaro::server
