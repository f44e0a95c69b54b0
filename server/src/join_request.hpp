#pragma once
// What a phone sends to POST /api/profiles/:id/join, read before any connection is opened
// (the daemon address it names is checked by `check_daemon_addr`, daemon_link.hpp).

#include <expected>
#include <optional>
#include <string>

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

}  // namespace tovaro::server
