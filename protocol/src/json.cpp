#include <tovaro/protocol/json.hpp>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <iterator>
#include <utility>

namespace tovaro::json {

std::string Error::message() const {
  return what + " at line " + std::to_string(where.line) + ", column " +
         std::to_string(where.column);
}

std::string_view describe(Kind kind) {
  switch (kind) {
    case Kind::null: return "null";
    case Kind::boolean: return "a boolean";
    case Kind::integer: return "an integer";
    case Kind::number: return "a number";
    case Kind::string: return "a string";
    case Kind::array: return "an array";
    case Kind::object: return "an object";
  }
  return "a value";
}

std::string invalid_type(std::string_view expected, const Value& found) {
  std::string what = "invalid type: expected ";
  what += expected;
  what += ", found ";
  what += describe(found.kind());
  return what;
}

Value::Value() = default;
Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;
Value::~Value() = default;

bool Value::as_bool() const { return bool_; }
const std::string& Value::as_string() const { return text_; }
std::string& Value::string_ref() { return text_; }
std::span<const Value> Value::items() const { return items_; }
std::span<const Member> Value::members() const { return members_; }
const std::string& Value::number_text() const { return text_; }

std::optional<std::int64_t> Value::as_i64() const {
  if (kind_ != Kind::integer) return std::nullopt;
  constexpr auto limit = static_cast<std::uint64_t>(INT64_MAX);
  if (!negative_) {
    if (magnitude_ > limit) return std::nullopt;
    return static_cast<std::int64_t>(magnitude_);
  }
  if (magnitude_ > limit + 1) return std::nullopt;
  if (magnitude_ == limit + 1) return INT64_MIN;
  return -static_cast<std::int64_t>(magnitude_);
}

std::optional<std::uint64_t> Value::as_u64() const {
  if (kind_ != Kind::integer) return std::nullopt;
  if (negative_ && magnitude_ != 0) return std::nullopt;
  return magnitude_;
}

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

// Input iterator over the text that publishes how far the JSON lexer has read, so the event
// handler knows where the token it is told about ends.
class TrackingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator() = default;
  TrackingIterator(const char* at, const char** head) : at_(at), head_(head) {}

  reference operator*() const { return *at_; }
  TrackingIterator& operator++() {
    *head_ = ++at_;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const TrackingIterator& other) const { return at_ == other.at_; }

 private:
  const char* at_ = nullptr;
  const char** head_ = nullptr;
};

bool is_gap(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ':';
}

bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Builds the `Value` tree from the lexer's events. Every token's start is found by stepping
// over the white space and separators that the lexer has already accepted since the previous
// token; its end is known from the token itself, or for strings from how far the lexer read.
class TreeBuilder {
 public:
  using json = nlohmann::json;

  TreeBuilder(std::string_view text, ParseLimits limits) : text_(text), limits_(limits) {
    head_ = text.data();
    if (text_.starts_with("\xEF\xBB\xBF")) {  // the lexer skips a byte-order mark
      cursor_ = 3;
      line_start_ = 3;
    }
    stack_.reserve(16);
  }

  const char** head() { return &head_; }

  bool null() { return scalar(Kind::null, 4); }
  bool boolean(bool b) {
    Value value = begin(Kind::boolean, b ? 4 : 5);
    Value::Impl::set_bool(value, b);
    return add(std::move(value));
  }
  bool number_integer(json::number_integer_t n) {
    const bool negative = n < 0;
    const std::uint64_t magnitude =
        negative ? std::uint64_t{0} - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
    return integer(negative, magnitude);
  }
  bool number_unsigned(json::number_unsigned_t n) { return integer(false, n); }
  bool number_float(json::number_float_t, const std::string&) {
    return add(number(Kind::number));
  }
  bool string(std::string& s) {
    Value value = begin_string();
    Value::Impl::text(value) = std::move(s);
    return add(std::move(value));
  }
  bool binary(json::binary_t&) { return false; }  // never produced from JSON text

  bool start_object(std::size_t) { return open(Kind::object); }
  bool start_array(std::size_t) { return open(Kind::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& k) {
    const Position at = start_token();
    cursor_ = static_cast<std::size_t>(head_ - text_.data());
    Frame& frame = stack_.back();
    frame.key = std::move(k);
    frame.key_position = at;
    return true;
  }

  bool parse_error(std::size_t read, const std::string&, const nlohmann::detail::exception& ex) {
    if (error_) return false;
    std::size_t offset = read > 0 ? read - 1 : 0;
    if (ex.id == 406) offset = skip_gap(cursor_);  // point at the number, not past it
    error_ = Error{readable(ex.what()), position_of(offset)};
    return false;
  }

  std::expected<Value, Error> finish(bool ok) {
    if (error_) return std::unexpected(std::move(*error_));
    if (!ok || !root_) return std::unexpected(Error{"invalid JSON", position_of(0)});
    return std::move(*root_);
  }

  void fail(Error error) {
    if (!error_) error_ = std::move(error);
  }

 private:
  struct Frame {
    Value value;
    std::string key;
    Position key_position;
  };

  std::size_t skip_gap(std::size_t at) {
    while (at < text_.size() && is_gap(text_[at])) {
      if (text_[at] == '\n') {
        ++line_;
        line_start_ = at + 1;
      }
      ++at;
    }
    return at;
  }

  // Steps to the next token and returns its position; `token_start_` keeps its offset.
  Position start_token() {
    token_start_ = skip_gap(cursor_);
    return Position{line_, static_cast<std::uint32_t>(token_start_ - line_start_ + 1)};
  }

  Value begin(Kind kind, std::size_t length) {
    Value value = Value::Impl::make(kind, start_token());
    cursor_ = token_start_ + length;
    return value;
  }

  Value begin_string() {
    Value value = Value::Impl::make(Kind::string, start_token());
    cursor_ = static_cast<std::size_t>(head_ - text_.data());
    return value;
  }

  Value number(Kind kind) {
    Value value = Value::Impl::make(kind, start_token());
    std::size_t end = token_start_;
    while (end < text_.size() && is_number_char(text_[end])) ++end;
    Value::Impl::text(value).assign(text_.substr(token_start_, end - token_start_));
    cursor_ = end;
    return value;
  }

  bool integer(bool negative, std::uint64_t magnitude) {
    Value value = number(Kind::integer);
    Value::Impl::set_integer(value, negative, magnitude);
    return add(std::move(value));
  }

  bool scalar(Kind kind, std::size_t length) { return add(begin(kind, length)); }

  bool open(Kind kind) {
    Value value = begin(kind, 1);
    if (stack_.size() >= limits_.max_depth) {
      fail(Error{"nesting deeper than " + std::to_string(limits_.max_depth) + " levels",
                 value.position()});
      return false;
    }
    stack_.push_back(Frame{std::move(value), {}, {}});
    return true;
  }

  bool close() {
    start_token();
    cursor_ = token_start_ + 1;
    Value value = std::move(stack_.back().value);
    stack_.pop_back();
    return add(std::move(value));
  }

  bool add(Value value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return true;
    }
    Frame& frame = stack_.back();
    if (frame.value.kind() == Kind::array) {
      Value::Impl::items(frame.value).push_back(std::move(value));
    } else {
      Value::Impl::members(frame.value)
          .push_back(Member{std::move(frame.key), frame.key_position, std::move(value)});
    }
    return true;
  }

  Position position_of(std::size_t offset) const {
    Position at;
    std::size_t line_start = text_.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    offset = std::min(offset, text_.size());
    for (std::size_t i = line_start; i < offset; ++i) {
      if (text_[i] == '\n') {
        ++at.line;
        line_start = i + 1;
      }
    }
    at.column = static_cast<std::uint32_t>(offset - line_start + 1);
    return at;
  }

  // The library's message without its "[json.exception...] parse error at ...: " prefix,
  // and with any bytes that are not valid UTF-8 replaced, so the text is safe to log or send.
  static std::string readable(std::string_view what) {
    if (what.starts_with('[')) {
      if (auto close = what.find("] "); close != std::string_view::npos)
        what.remove_prefix(close + 2);
    }
    if (what.starts_with("parse error")) {
      if (auto colon = what.find(": "); colon != std::string_view::npos)
        what.remove_prefix(colon + 2);
    }
    std::string text(what);
    try {
      (void)nlohmann::json(text).dump();
    } catch (const nlohmann::json::exception&) {
      for (char& c : text)
        if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    }
    return text;
  }

  std::string_view text_;
  ParseLimits limits_;
  const char* head_ = nullptr;
  std::size_t cursor_ = 0;
  std::size_t token_start_ = 0;
  std::size_t line_start_ = 0;
  std::uint32_t line_ = 1;
  std::vector<Frame> stack_;
  std::optional<Value> root_;
  std::optional<Error> error_;
};

}  // namespace

std::expected<Value, Error> parse(std::string_view text, ParseLimits limits) {
  TreeBuilder builder(text, limits);
  bool ok = false;
  try {
    TrackingIterator first(text.data(), builder.head());
    TrackingIterator last(text.data() + text.size(), builder.head());
    ok = nlohmann::json::sax_parse(first, last, &builder);
  } catch (const std::exception& ex) {
    builder.fail(Error{ex.what(), Position{}});
  }
  return builder.finish(ok);
}

ObjectReader::ObjectReader(const Value& object, std::span<const std::string_view> known_keys,
                           bool refuse_unknown)
    : object_(&object) {
  if (!object.is_object()) {
    fail(invalid_type("an object", object), object.position());
    return;
  }
  const auto members = object.members();
  for (std::size_t i = 0; i < members.size() && !error_; ++i) {
    const Member& member = members[i];
    bool known = false;
    for (std::string_view k : known_keys) {
      if (k == member.key) {
        known = true;
        break;
      }
    }
    if (!known) {
      if (refuse_unknown)
        fail("unknown field `" + member.key + "`", member.key_position);
      continue;
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (members[j].key == member.key) {
        fail("duplicate field `" + member.key + "`", member.key_position);
        break;
      }
    }
  }
}

const Value* ObjectReader::present(std::string_view key) {
  if (error_) return nullptr;
  return object_->find(key);
}

const Value* ObjectReader::optional(std::string_view key) {
  const Value* value = present(key);
  return value && !value->is_null() ? value : nullptr;
}

const Value* ObjectReader::required(std::string_view key) {
  if (error_) return nullptr;
  const Value* value = object_->find(key);
  if (!value) fail("missing field `" + std::string(key) + "`", object_->position());
  return value;
}

bool ObjectReader::expect(const Value* value, Kind kind) {
  if (error_ || !value) return false;
  if (value->kind() == kind) return true;
  fail(invalid_type(describe(kind), *value), value->position());
  return false;
}

void ObjectReader::fail(std::string what, Position where) {
  if (!error_) error_ = Error{std::move(what), where};
}

void write_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  std::size_t run = 0;  // start of the pending run of bytes written as they are
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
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
