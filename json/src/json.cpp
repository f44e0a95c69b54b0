/*
 * Turns JSON text into a `Value` tree and writes strings and integers back out as text. `parse`
 * drives a `TreeBuilder` with the parser's events; each event asks the inherited `SaxBase` for its
 * token's position, and a finished value goes onto a stack. When an array or object closes, it
 * claims the values above its starting height and is pushed in their place, so a successful run
 * ends with the root alone, which `take` hands over.
 */
#include <charconv>
#include <iterator>
#include <limits>
#include <tovaro/json/json.hpp>
#include <utility>

#include "sax_base.hpp"

namespace tovaro::json {

std::string Error::message() const {
  return what + " at line " + std::to_string(where.line) + ", column " +
         std::to_string(where.column);
}

std::string_view describe(Kind kind) {
  switch (kind) {
    case Kind::null:
      return "null";
    case Kind::boolean:
      return "a boolean";
    case Kind::integer:
      return "an integer";
    case Kind::number:
      return "a number";
    case Kind::string:
      return "a string";
    case Kind::array:
      return "an array";
    case Kind::object:
      return "an object";
  }
  // Every enumerator has returned by now, so this serves only a `Kind` cast from a number outside
  // the enumeration.
  return "a value";
}

std::string invalid_type(std::string_view expected, Kind found, std::string_view path) {
  std::string what = "invalid type";
  if (!path.empty()) {
    what += " for `";
    what += path;
    what += '`';
  }
  what += ": expected ";
  what += expected;
  what += ", found ";
  what += describe(found);
  return what;
}

void append_number(std::string& out, std::uint64_t value) {
  // The longest 64-bit decimals take 20 characters (18446744073709551615, or -9223372036854775808
  // with its sign), so `to_chars` cannot run out of room and its error code is not read. It writes
  // no terminator; `result.ptr` marks the end.
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void append_number(std::string& out, std::int64_t value) {
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

namespace {

// An integer held as sign and magnitude, as int64 / uint64 when it fits.
std::optional<std::int64_t> to_i64(bool negative, std::uint64_t magnitude) {
  constexpr auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!negative) {
    if (magnitude > limit) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
  }
  // The negative side reaches one further than the positive. A magnitude of 2^63 is exactly
  // int64's minimum and is returned directly, because negating it as an int64 would overflow.
  if (magnitude > limit + 1) return std::nullopt;
  if (magnitude == limit + 1) return std::numeric_limits<std::int64_t>::min();
  return -static_cast<std::int64_t>(magnitude);
}

std::optional<std::uint64_t> to_u64(bool negative, std::uint64_t magnitude) {
  // Only a nonzero negative is ruled out: -1 gives nothing, while zero gives 0 whatever its sign.
  if (negative && magnitude != 0) return std::nullopt;
  return magnitude;
}

}  // namespace

// These are defaulted here because `Member` is only declared where the class is defined: it holds
// a `Value` itself, and copying or destroying the member vector needs its complete type.
Value::Value() = default;
Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;
Value::~Value() = default;

bool Value::as_bool() const {
  return bool_;
}
// Strings and numbers share `text_`, and no accessor here checks the kind: called on a number this
// gives its digits, on an array an empty string.
const std::string& Value::as_string() const {
  return text_;
}
std::string& Value::string_ref() {
  return text_;
}
std::span<const Value> Value::items() const {
  return items_;
}
std::span<const Member> Value::members() const {
  return members_;
}
const std::string& Value::number_text() const {
  return text_;
}

// Sign and magnitude are set for integers only, so without the kind test 3.5 would read as 0.
std::optional<std::int64_t> Value::as_i64() const {
  if (kind_ != Kind::integer) return std::nullopt;
  return to_i64(negative_, magnitude_);
}

std::optional<std::uint64_t> Value::as_u64() const {
  if (kind_ != Kind::integer) return std::nullopt;
  return to_u64(negative_, magnitude_);
}

std::optional<std::uint8_t> Value::as_u8() const {
  auto value = as_u64();
  if (!value || *value > 255) return std::nullopt;
  return static_cast<std::uint8_t>(*value);
}

// A linear scan, so its cost grows with the number of members. The pointer leads into this value's
// own list and is good only until the value is changed or destroyed.
const Value* Value::find(std::string_view key) const {
  for (const Member& member : members_)
    if (member.key == key) return &member.value;
  return nullptr;
}

// The parser's access to the private fields.
struct Value::Impl {
  static Value make(Kind kind, Position at) {
    Value value;
    value.kind_ = kind;
    value.position_ = at;
    return value;
  }
  static void set_bool(Value& v, bool b) { v.bool_ = b; }
  static void set_integer(Value& v, bool negative, std::uint64_t magnitude) {
    v.negative_ = negative;
    v.magnitude_ = magnitude;
  }
  static std::string& text(Value& v) { return v.text_; }
  static std::vector<Value>& items(Value& v) { return v.items_; }
  static std::vector<Member>& members(Value& v) { return v.members_; }
};

namespace {

// Builds the tree from the parser's events. Finished values wait on one stack until the
// array or object around them closes, which then takes them into a list of exactly their
// number; the stack is reused level after level, so each list is allocated once.
class TreeBuilder : public detail::SaxBase {
 public:
  using json_t = nlohmann::json;

  using SaxBase::SaxBase;

  bool null() { return add(Value::Impl::make(Kind::null, fixed_token(4))); }
  bool boolean(bool b) {
    // The argument is the literal's length: 4 for `true`, 5 for `false`.
    Value value = Value::Impl::make(Kind::boolean, fixed_token(b ? 4 : 5));
    Value::Impl::set_bool(value, b);
    return add(std::move(value));
  }
  bool number_integer(json_t::number_integer_t n) {
    const bool negative = n < 0;
    // Negating as unsigned also works for int64's minimum, where `-n` would overflow: 0 - 2^63
    // wraps round to 2^63.
    return integer(negative, negative ? std::uint64_t{0} - static_cast<std::uint64_t>(n)
                                      : static_cast<std::uint64_t>(n));
  }
  bool number_unsigned(json_t::number_unsigned_t n) { return integer(false, n); }
  // The converted double is dropped in favour of the text as written, so a number such as 2^64
  // loses no digits.
  bool number_float(json_t::number_float_t, const std::string&) {
    return add(number(Kind::number));
  }
  bool string(std::string& s) {
    Value value = Value::Impl::make(Kind::string, string_token());
    // Copied, not moved: the lexer keeps its buffer's capacity for the next string.
    Value::Impl::text(value).assign(s);
    return add(std::move(value));
  }
  bool key(std::string& k) {
    const Position at = string_token();
    // The key waits here until `close` pairs it with its value. Repeats are not looked for.
    keys_.push_back(Key{k, at});
    return true;
  }

  bool start_object(std::size_t) { return open(Kind::object); }
  bool start_array(std::size_t) { return open(Kind::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  // Call once, after a successful run: only then is the root the sole value on the stack.
  Value take() { return std::move(values_.front()); }

 private:
  struct Key {
    std::string text;
    Position at;
  };
  // An array or object still being read. The two indexes are the stack heights when it opened;
  // whatever lies above them when it closes belongs to it.
  struct Open {
    Value value;
    std::size_t first_value;
    std::size_t first_key;
  };

  Value number(Kind kind) {
    std::string_view written;
    Value value = Value::Impl::make(kind, number_token(written));
    Value::Impl::text(value).assign(written);
    return value;
  }

  bool integer(bool negative, std::uint64_t magnitude) {
    Value value = number(Kind::integer);
    Value::Impl::set_integer(value, negative, magnitude);
    return add(std::move(value));
  }

  bool add(Value value) {
    values_.push_back(std::move(value));
    return true;
  }

  bool open(Kind kind) {
    const Position at = fixed_token(1);
    // Returning false stops the parser, so a level refused for its depth is never pushed.
    if (!enter(at)) return false;
    open_.push_back(Open{Value::Impl::make(kind, at), values_.size(), keys_.size()});
    return true;
  }

  // In `[1,{"a":2}]` the array opens at height 0 and the object at height 1, after the 1. Closing
  // the object takes the 2 and the key `a`, leaving the 1 and the object; closing the array takes
  // both and leaves only itself. The bracket's own position is not kept.
  bool close() {
    fixed_token(1);
    leave();
    Open done = std::move(open_.back());
    open_.pop_back();
    const auto first = values_.begin() + static_cast<std::ptrdiff_t>(done.first_value);
    if (done.value.is_array()) {
      auto& items = Value::Impl::items(done.value);
      items.reserve(static_cast<std::size_t>(values_.end() - first));
      std::move(first, values_.end(), std::back_inserter(items));
    } else {
      auto& members = Value::Impl::members(done.value);
      members.reserve(static_cast<std::size_t>(values_.end() - first));
      // Keys and values pair up by order: inner objects have already removed their own keys and
      // merged their values into one, so the two ranges are equally long.
      for (std::size_t i = done.first_value, k = done.first_key; i < values_.size(); ++i, ++k)
        members.push_back(Member{std::move(keys_[k].text), keys_[k].at, std::move(values_[i])});
      keys_.resize(done.first_key);
    }
    // The moved-from values must go before the container is added, or the enclosing level would
    // claim them as its own.
    values_.erase(first, values_.end());
    return add(std::move(done.value));
  }

  std::vector<Open> open_;
  std::vector<Value> values_;
  std::vector<Key> keys_;
};

}  // namespace

std::expected<Value, Error> parse(std::string_view text, ParseLimits limits) {
  // Positions are 32-bit.
  if (text.size() >= std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(Error{"text too large", Position{}});
  TreeBuilder builder(text, limits);
  if (!run(builder)) {
    // The builder's recorded error carries a position; the text below covers a run that failed
    // without one.
    if (builder.error()) return std::unexpected(*builder.error());
    return std::unexpected(Error{"invalid JSON", Position{}});
  }
  return builder.take();
}

void write_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  std::size_t run = 0;  // start of the pending run of bytes written as they are
  for (std::size_t i = 0; i < text.size(); ++i) {
    // As unsigned, the bytes of non-ASCII characters are 0x80 or more and stay in the run; as a
    // negative `char` they would pass for control characters.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // For `a"b` this appends `a` when it meets the quote and moves the run past it; the `b` is
    // appended after the loop.
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 0xF]);
    }
  }
  // When the last byte was escaped, `run` equals the size and this appends nothing.
  out.append(text.substr(run));
  out.push_back('"');
}

}  // namespace tovaro::json
