#pragma once
// Request records: what clients send in request bodies, read in either of two forms:
//  - an object with the record's keys in any order; other keys are ignored and a record key
//    given twice is refused;
//  - an array holding the values in the record's key order (fewer values leave the last
//    fields missing; more values than keys are refused).
// Their failures do not name the field: "invalid type: expected a string, found null".

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "tovaro/json/record.hpp"

namespace tovaro::server {

extern const json::Wording request_wording;

// A request record's description from its keys, in field order.
constexpr json::Fields request_fields(std::span<const std::string_view> keys) {
  return json::Fields{keys, json::UnknownKeys::ignore, /*positional=*/true};
}

// A record of one required string field, such as a request naming a game: its text.
std::expected<std::string, json::Error> read_text_record(const json::Value& value,
                                                         std::string_view key);

}  // namespace tovaro::server
