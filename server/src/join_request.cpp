/*
 * Takes the three optional fields through one record, and lets `reader.result` decide at the end
 * between request and error.
 */
#include "join_request.hpp"

#include <array>

#include "request_record.hpp"

namespace tovaro::server {

std::expected<JoinSessionRequest, json::Error> read_join_request(const json::Value& value) {
  // The order matters: a body sent as an array is matched by position, so `[null, null, 3]` asks
  // for seat 3.
  static constexpr std::array<std::string_view, 3> keys{"daemon_addr", "claim", "seat"};
  json::Reader reader(request_wording);
  json::Record record(reader, value, request_fields(keys));
  JoinSessionRequest request;
  request.daemon_addr = record.text("daemon_addr", json::Presence::optional);
  if (auto claim = record.uuid("claim", json::Presence::optional, "a UUID string"))
    request.claim = protocol::PlayerId(*claim);
  request.seat = record.number<protocol::SeatIndex>("seat", "a seat number from 0 to 255",
                                                    json::Presence::optional);
  return reader.result(std::move(request));
}

}  // namespace tovaro::server
