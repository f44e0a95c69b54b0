#pragma once
// Strict JSON reading shared by every reader of outside JSON: daemon frames, HTTP bodies and
// catalog files.
//
// `parse` turns one JSON text into a tree of `Value`s that remembers where each value and
// each object key started (line and column, both from 1, columns counted in bytes), so a
// later check can say what is wrong and where. A value's position is its first character
// (the opening quote of a string, the `{` of an object, the sign or first digit of a number);
// a key's position is its opening quote. Parse errors point at the character the JSON lexer
// stopped on (one past the end for a truncated text); a leading UTF-8 byte-order mark is
// skipped and not counted. It refuses invalid UTF-8, trailing content, nesting deeper than
// `ParseLimits::max_depth` and texts of 4 GiB or more. Numbers are kept exact: a number written
// without fraction or exponent is an integer when it fits in int64 or uint64; any other
// number (3.5, 1e2, 2^64) is a `Kind::number` and never silently becomes an integer.
// Objects keep every member in document order, repeated keys included; the typed readers
// built on top decide which repeats they refuse (see `json::Record` in record.hpp).
//
// Writing: `ObjectWriter` writes an object member by member, `write_array` an array and
// `write_string` a string literal with the standard escapes and every other character,
// non-ASCII included, written as itself.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tovaro::json {

struct Position {
  std::uint32_t line = 1;
  std::uint32_t column = 1;
};

// What is wrong and where. `message()` gives "{what} at line {line}, column {column}".
struct Error {
  std::string what;
  Position where;
  std::string message() const;
};

enum class Kind { null, boolean, integer, number, string, array, object };

// Name of a kind as used in error texts: "null", "a boolean", "an integer", "a number",
// "a string", "an array", "an object".
std::string_view describe(Kind kind);

struct Member;

class Value {
 public:
  Kind kind() const { return kind_; }
  Position position() const { return position_; }

  bool is_null() const { return kind_ == Kind::null; }
  bool is_bool() const { return kind_ == Kind::boolean; }
  bool is_integer() const { return kind_ == Kind::integer; }
  bool is_string() const { return kind_ == Kind::string; }
  bool is_array() const { return kind_ == Kind::array; }
  bool is_object() const { return kind_ == Kind::object; }

  // Preconditions: the matching kind.
  bool as_bool() const;
  const std::string& as_string() const;
  std::span<const Value> items() const;
  std::span<const Member> members() const;

  // An integer value as int64 / uint64 when it is an integer and fits; nothing otherwise.
  std::optional<std::int64_t> as_i64() const;
  std::optional<std::uint64_t> as_u64() const;
  // An integer from 0 to 255 (a seat index, a percentage); nothing otherwise.
  std::optional<std::uint8_t> as_u8() const;

  // The number as written in the text, for `Kind::integer` and `Kind::number`.
  const std::string& number_text() const;

  // The string's text for a reader that owns the tree and wants to move it out (strings only).
  std::string& string_ref();

  // The first member with this key, or nullptr (objects only).
  const Value* find(std::string_view key) const;

  // Construction is for the parser; implementation detail.
  struct Impl;
  Value();
  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();

 private:
  friend struct Impl;
  Kind kind_ = Kind::null;
  Position position_{};
  bool bool_ = false;
  bool negative_ = false;
  std::uint64_t magnitude_ = 0;  // integers: absolute value
  std::string text_;             // strings: the text; numbers: as written
  std::vector<Value> items_;
  std::vector<Member> members_;
};

struct Member {
  std::string key;
  Position key_position;
  Value value;
};

struct ParseLimits {
  std::size_t max_depth = 128;
};

std::expected<Value, Error> parse(std::string_view text, ParseLimits limits = {});

// "invalid type: expected {expected}, found {describe(found)}", or with a `path` (a field's
// place in a larger record) "invalid type for `{path}`: expected ...": the one text the
// readers give for a value of the wrong kind.
std::string invalid_type(std::string_view expected, Kind found, std::string_view path = {});
inline std::string invalid_type(std::string_view expected, const Value& found,
                                std::string_view path = {}) {
  return invalid_type(expected, found.kind(), path);
}

// Appends `text` as a JSON string literal. `text` is expected to be UTF-8 (every text this
// system holds came through `parse` or its own code); its bytes are copied as they are.
void write_string(std::string& out, std::string_view text);

// Appends an integer in decimal.
void append_number(std::string& out, std::uint64_t value);
void append_number(std::string& out, std::int64_t value);

// Appends a JSON array: `write_item(item)` appends each item.
template <class Items, class WriteItem>
void write_array(std::string& out, const Items& items, WriteItem write_item) {
  out += '[';
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ',';
    first = false;
    write_item(item);
  }
  out += ']';
}

// Writes one JSON object's members, in order, straight into `text`: `key` adds the separator
// and the key, then one value call gives the member's value. Every JSON text this system
// writes is written with it: compact, keys in the order written, strings as `write_string`.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& text) : text_(text) {}

  ObjectWriter& open() {
    text_ += '{';
    first_ = true;
    return *this;
  }
  void close() { text_ += '}'; }

  ObjectWriter& key(std::string_view name) {
    if (!first_) text_ += ',';
    first_ = false;
    write_string(text_, name);
    text_ += ':';
    return *this;
  }

  void string(std::string_view value) { write_string(text_, value); }
  void raw(std::string_view value) { text_ += value; }
  template <class Unsigned>
    requires std::is_unsigned_v<Unsigned>
  void number(Unsigned value) {
    append_number(text_, std::uint64_t{value});
  }
  void integer(std::int64_t value) { append_number(text_, value); }
  void boolean(bool value) { text_ += value ? "true" : "false"; }
  void null() { text_ += "null"; }

  // Members left out when absent.
  void text_field(std::string_view name, const std::optional<std::string>& value) {
    if (value) key(name).string(*value);
  }
  template <class Number>
  void number_field(std::string_view name, const std::optional<Number>& value) {
    if (value) key(name).number(*value);
  }

  // An array member: `write_item(item)` appends each item to `text()`.
  template <class Items, class WriteItem>
  void list(std::string_view name, const Items& items, WriteItem write_item) {
    key(name);
    write_array(text_, items, write_item);
  }
  // An array member of strings.
  template <class Items>
  void text_list(std::string_view name, const Items& items) {
    list(name, items, [&](const auto& item) { write_string(text_, item); });
  }

  std::string& text() { return text_; }

 private:
  std::string& text_;
  bool first_ = true;
};

}  // namespace tovaro::json
