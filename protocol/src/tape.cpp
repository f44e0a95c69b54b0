/*
 * Reads JSON text into a Tape, a flat list of tokens in document order plus a pool of their text.
 * The parser calls TapeBuilder once per value, key and bracket, and a false result stops it.
 * Tokens refer to the pool by offset and length, so it can grow while they are being added.
 */
#include "tape.hpp"

#include <limits>

#include "sax_base.hpp"

namespace tovaro::json::detail {
namespace {

using json::Kind;
using json::Position;

class TapeBuilder : public SaxBase {
 public:
  using json_t = nlohmann::json;

  TapeBuilder(std::string_view text, json::ParseLimits limits, Tape& tape)
      : SaxBase(text, limits), tape_(tape) {
    tape_.tokens.clear();
    tape_.pool.clear();
    open_.clear();
  }

  bool null() { return push({Kind::null, false, fixed_token(4)}); }
  bool boolean(bool b) { return push({Kind::boolean, b, fixed_token(b ? 4 : 5)}); }
  bool number_integer(json_t::number_integer_t n) {
    const bool negative = n < 0;
    // Negates in unsigned arithmetic, so the lowest value works too: -9223372036854775808 gives
    // magnitude 9223372036854775808, which a signed negation could not hold.
    return integer(negative, negative ? std::uint64_t{0} - static_cast<std::uint64_t>(n)
                                      : static_cast<std::uint64_t>(n));
  }
  bool number_unsigned(json_t::number_unsigned_t n) { return integer(false, n); }
  bool number_float(json_t::number_float_t, const std::string&) {
    // The converted double is ignored and the number's written text is kept.
    return push(number(Kind::number));
  }
  bool string(std::string& s) { return push(text(Kind::string, string_token(), s)); }
  bool key(std::string& k) { return push(text(Kind::string, string_token(), k)); }

  bool start_object(std::size_t) { return open(Kind::object); }
  bool start_array(std::size_t) { return open(Kind::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

 private:
  Token text(Kind kind, Position at, std::string_view bytes) {
    Token t{kind, false, at};
    t.a = static_cast<std::uint32_t>(tape_.pool.size());
    t.b = static_cast<std::uint32_t>(bytes.size());
    tape_.pool.append(bytes);
    return t;
  }

  Token number(Kind kind) {
    std::string_view written;
    // Must come before the call to `text`, as it fills `written`.
    const Position at = number_token(written);
    return text(kind, at, written);
  }

  bool integer(bool negative, std::uint64_t magnitude) {
    Token t = number(Kind::integer);
    t.flag = negative;
    t.magnitude = magnitude;
    return push(t);
  }

  bool push(const Token& t) {
    tape_.tokens.push_back(t);
    return true;
  }

  bool open(Kind kind) {
    const Position at = fixed_token(1);
    if (!enter(at)) return false;
    // Remembers the container's own index, taken before its token is pushed, so that `close` can
    // find it.
    open_.push_back(static_cast<std::uint32_t>(tape_.tokens.size()));
    return push({kind, false, at});
  }

  bool close() {
    fixed_token(1);
    leave();
    // Sets the end index left open by `open`. An empty array at index 3 gets 4, so a walk over its
    // items ends at once.
    tape_.tokens[open_.back()].a = static_cast<std::uint32_t>(tape_.tokens.size());
    open_.pop_back();
    return true;
  }

  Tape& tape_;
  std::vector<std::uint32_t> open_;
};

}  // namespace

std::expected<void, json::Error> read_tape(std::string_view text, Tape& tape,
                                           json::ParseLimits limits) {
  // Offsets and lengths are 32-bit.
  if (text.size() >= std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(json::Error{"text too large", Position{}});
  // Building it clears the tape, so whatever an earlier read on this thread left there is gone.
  TapeBuilder builder(text, limits, tape);
  if (!run(builder)) {
    if (builder.error()) return std::unexpected(*builder.error());
    return std::unexpected(json::Error{"invalid JSON", Position{}});
  }
  return {};
}

Tape& thread_tape() {
  thread_local Tape tape;
  return tape;
}

void trim_thread_tape() {
  constexpr std::size_t keep_bytes = 1 << 20;
  Tape& tape = thread_tape();
  // Measures capacity, not size, because cleared buffers keep their memory. Up to 1 MiB stays for
  // the next parse on this thread.
  if (tape.pool.capacity() + tape.tokens.capacity() * sizeof(Token) > keep_bytes) tape = Tape{};
}

}  // namespace tovaro::json::detail
