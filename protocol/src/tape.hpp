#pragma once
// A flat record of one JSON text's tokens, for typed readers that walk it once: no tree of
// nodes, one token array and one pool of string bytes, both reusable from text to text.
//
// An object's token is followed by its members as key, value, key, value...; an array's by its
// items. A container token knows the index just past its last token, so a reader can step
// over a value it does not want.

#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tovaro/protocol/json.hpp>
#include <vector>

namespace tovaro::json::detail {

struct Token {
  json::Kind kind = json::Kind::null;
  bool flag = false;  // booleans: the value; integers: negative
  json::Position at;
  std::uint32_t a = 0;  // strings, numbers: offset in the pool; containers: index past the end
  std::uint32_t b = 0;  // strings, numbers: length in bytes (numbers as written)
  std::uint64_t magnitude = 0;  // integers: absolute value
};

// An integer held as sign and magnitude, as int64 / uint64 when it fits.
inline std::optional<std::int64_t> to_i64(bool negative, std::uint64_t magnitude) {
  constexpr auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!negative) {
    if (magnitude > limit) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > limit + 1) return std::nullopt;
  if (magnitude == limit + 1) return std::numeric_limits<std::int64_t>::min();
  return -static_cast<std::int64_t>(magnitude);
}
inline std::optional<std::uint64_t> to_u64(bool negative, std::uint64_t magnitude) {
  if (negative && magnitude != 0) return std::nullopt;
  return magnitude;
}

struct Tape {
  std::vector<Token> tokens;
  std::string pool;

  std::string_view text(const Token& t) const { return {pool.data() + t.a, t.b}; }
  std::uint32_t next(std::uint32_t i) const {
    const Token& t = tokens[i];
    return t.kind == json::Kind::array || t.kind == json::Kind::object ? t.a : i + 1;
  }
};

// Fills `tape` (cleared first) from `text`, with the same acceptance rules and error texts as
// `json::parse`.
std::expected<void, json::Error> read_tape(std::string_view text, Tape& tape,
                                           json::ParseLimits limits = {});

// The calling thread's tape, for readers that read one text at a time and keep nothing that
// points into it. After use, `trim_thread_tape` releases a tape grown by an unusually large
// text, so a thread holds at most about a megabyte between reads.
Tape& thread_tape();
void trim_thread_tape();

}  // namespace tovaro::json::detail
