/*
 * Turns fixed UUID texts into the typed ids that tests compare; a text must parse, as callers get
 * no error result.
 */
#pragma once
// Ids for the protocol tests.

#include <string_view>
#include <tovaro/protocol/types.hpp>

namespace tovaro::protocol::test {

inline PlayerId pid(std::string_view text) {
  return PlayerId::parse(text).value();
}
inline Uuid sid(std::string_view text) {
  return parse_uuid(text).value();
}

inline constexpr std::string_view p1 = "6f1c2d3e-4b5a-4c6d-8e7f-0123456789ab";
inline constexpr std::string_view p2 = "a0000000-0000-4000-8000-000000000002";
// Version digit 6 (`6677`), where `p1` and `p2` have 4.
inline constexpr std::string_view s1 = "00112233-4455-6677-8899-aabbccddeeff";

}  // namespace tovaro::protocol::test
