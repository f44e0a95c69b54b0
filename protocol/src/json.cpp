/*
 * Holds the JSON value tree, its construction from text, and the low-level writing of strings and
 * numbers. `parse` works in two stages: read_tape fills a flat list of tokens kept per thread,
 * then `build` walks that list recursively and copies it into Values that own their data.
 * Value::Impl lets `build` set the private fields, which the public accessors only read.
 */
#include <charconv>
#include <tovaro/protocol/json.hpp>
#include <utility>

#include "tape.hpp"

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
  return "a value";
}

// With path `seat` this gives: invalid type for `seat`: expected an integer, found a string. An
// empty path drops the "for" part.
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
  // The longest 64-bit values take 20 characters, sign included, so to_chars cannot run out of
  // room and its error code needs no check.
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void append_number(std::string& out, std::int64_t value) {
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

// Value and Member contain each other through a vector, so these are defined where both types are
// complete. Copying a Value copies everything below it.
Value::Value() = default;
Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;
Value::~Value() = default;

bool Value::as_bool() const {
  return bool_;
}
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

// Goes by how the number was written: 1.0 is of Kind::number and gives nullopt although its value
// is whole.
std::optional<std::int64_t> Value::as_i64() const {
  if (kind_ != Kind::integer) return std::nullopt;
  return detail::to_i64(negative_, magnitude_);
}

std::optional<std::uint64_t> Value::as_u64() const {
  if (kind_ != Kind::integer) return std::nullopt;
  return detail::to_u64(negative_, magnitude_);
}

std::optional<std::uint8_t> Value::as_u8() const {
  auto value = as_u64();
  if (!value || *value > 255) return std::nullopt;
  return static_cast<std::uint8_t>(*value);
}

// Scans in document order, so the first of several equal keys wins. A value that is not an object
// has no members and gives nullptr. The pointer is good only while this Value lives unchanged.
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

// Builds the value at `index` and everything below it, each list allocated once at its size.
Value build(const detail::Tape& tape, std::uint32_t index) {
  // A container's `a` is the index just past its last descendant, and an object stores each key as
  // a token right before its value. For {"a":[1,2],"b":3} the object is token 0 with `a` 7 and the
  // array is token 2 with `a` 5. The loop starts at key 1, skips the value at 2 to reach key 5,
  // skips the value at 6 and stops at 7, having counted 2 members.
  const detail::Token& t = tape.tokens[index];
  Value value = Value::Impl::make(t.kind, t.at);
  switch (t.kind) {
    case Kind::boolean:
      Value::Impl::set_bool(value, t.flag);
      break;
    case Kind::integer:
      Value::Impl::set_integer(value, t.flag, t.magnitude);
      Value::Impl::text(value).assign(tape.text(t));
      break;
    case Kind::number:
    case Kind::string:
      Value::Impl::text(value).assign(tape.text(t));
      break;
    case Kind::array: {
      std::size_t count = 0;
      for (std::uint32_t i = index + 1; i < t.a; i = tape.next(i)) ++count;
      auto& items = Value::Impl::items(value);
      items.reserve(count);
      for (std::uint32_t i = index + 1; i < t.a; i = tape.next(i)) items.push_back(build(tape, i));
      break;
    }
    case Kind::object: {
      std::size_t count = 0;
      for (std::uint32_t i = index + 1; i < t.a; i = tape.next(i + 1)) ++count;
      auto& members = Value::Impl::members(value);
      members.reserve(count);
      for (std::uint32_t i = index + 1; i < t.a; i = tape.next(i + 1)) {
        const detail::Token& key = tape.tokens[i];
        members.push_back(Member{std::string(tape.text(key)), key.at, build(tape, i + 1)});
      }
      break;
    }
    case Kind::null:
      break;
  }
  return value;
}

}  // namespace

std::expected<Value, Error> parse(std::string_view text, ParseLimits limits) {
  detail::Tape& tape = detail::thread_tape();
  // Runs on both returns. On success the result is built before `trim` is destroyed, so the tape
  // is still whole while `build` reads it.
  struct Trim {
    ~Trim() { detail::trim_thread_tape(); }
  } trim;
  if (auto read = detail::read_tape(text, tape, limits); !read)
    return std::unexpected(read.error());
  return build(tape, 0);
}

void write_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  std::size_t run = 0;  // start of the pending run of bytes written as they are
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, since a plain char may be negative for bytes from 0x80 up, and those would then
    // compare below 0x20. As it stands, UTF-8 passes through unescaped.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Flushes the plain bytes before the one to escape. For a"b this appends a, sets `run` to 2
    // and writes the escaped quote; the append after the loop adds b.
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
  out.append(text.substr(run));
  out.push_back('"');
}

}  // namespace tovaro::json
