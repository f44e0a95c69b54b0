#pragma once
// Reading records out of parsed JSON (`json::Value`): every reader of outside JSON describes
// each record once, by its table of keys, and reads its fields through a `Record`.
//
// A `Reader` keeps the first failure of one reading; every read after it does nothing and
// gives nothing, so a reader asks for every field and checks `error()` once at the end. The
// typed readers (string, list of strings, bounded unsigned, name from a table, UUID) are the
// same everywhere; how their failures are worded is a `Wording`, chosen once per family of
// records. A field's path is its key after its record's path and a dot ("players.min"); a
// wording may name it in its texts or leave it out.
//
// A `Record` checks its object's keys on construction, in document order: a known key given
// twice is refused ("duplicate field `k`"), an unknown key is ignored or, when the record says
// so, refused ("unknown field `k`"); both at the key. A record may also accept an array of
// its values in key order (fewer values leave the last fields missing; more are refused).

#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tovaro/json/json.hpp>
#include <tovaro/json/uuid.hpp>
#include <type_traits>
#include <vector>

namespace tovaro::json {

// The index of `key` among a record's `keys`, or `keys.size()` when it is none of them.
// Members and lookups mostly come in key order, so `hint` (the slot after the previous one) is
// tried first.
inline std::size_t key_index(std::span<const std::string_view> keys, std::string_view key,
                             std::size_t hint = 0) {
  if (hint < keys.size() && keys[hint] == key) return hint;
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (keys[i] == key) return i;
  return keys.size();
}

// "`a`, `b`, `c`": a table's names for an error text.
std::string one_of(std::span<const std::string_view> names);

// `text` as a JSON string literal, cut after 64 bytes (at a character boundary) with "...":
// a short, escaped quotation of outside text for an error text.
std::string quoted(std::string_view text);

// How one family of readers words its failures. Each text gets the failing value's path.
// The defaults give "invalid type: expected {expected}, found {found}", "invalid value:
// {written}, expected {expected}", "unknown {noun} \"{written}\", expected one of `a`, `b`" and
// "invalid value: \"{written}\", expected a UUID", none naming the path.
struct Wording {
  static std::string wrong_type_text(std::string_view path, std::string_view expected, Kind found);
  static std::string out_of_range_text(std::string_view path, std::string_view written,
                                       std::uint64_t max, std::string_view expected);
  static std::string unknown_name_text(std::string_view path, std::string_view noun,
                                       std::string_view written,
                                       std::span<const std::string_view> names);
  static std::string bad_uuid_text(std::string_view path, std::string_view written);

  // A value of the wrong kind.
  std::string (*wrong_type)(std::string_view path, std::string_view expected,
                            Kind found) = wrong_type_text;
  // An integer beyond a reader's range (`written` as in the text); when null, it is worded
  // as a wrong type: an integer where `expected` was wanted.
  std::string (*out_of_range)(std::string_view path, std::string_view written, std::uint64_t max,
                              std::string_view expected) = out_of_range_text;
  // A string that is none of a table's names; `noun` says what the names are.
  std::string (*unknown_name)(std::string_view path, std::string_view noun,
                              std::string_view written,
                              std::span<const std::string_view> names) = unknown_name_text;
  // A string that is not a UUID.
  std::string (*bad_uuid)(std::string_view path, std::string_view written) = bad_uuid_text;
  // The path of a list's item; when null, the list's own path.
  std::string (*item_path)(std::string_view path, std::size_t index) = nullptr;
};

// What a list of strings wants, for the texts of its failures.
struct ListWords {
  std::string_view list = "an array";
  std::string_view item = "a string";
};

// The first failure of one reading, and the typed readers of single values. Each reader
// gives nothing once a failure is recorded, and records its own failure at the value.
class Reader {
 public:
  explicit Reader(const Wording& wording) : wording_(&wording) {}

  const Wording& wording() const { return *wording_; }
  bool ok() const { return !error_; }
  const std::optional<Error>& error() const { return error_; }
  // `value`, or the first failure when there is one.
  template <class T>
  std::expected<T, Error> result(T value) const {
    if (error_) return std::unexpected(*error_);
    return value;
  }
  void fail(std::string what, Position where);
  // Records the wording's wrong-type text at `value`.
  void wrong_type(const Value& value, std::string_view path, std::string_view expected);

  std::optional<bool> boolean(const Value& value, std::string_view path);
  std::optional<std::string> text(const Value& value, std::string_view path,
                                  std::string_view expected = "a string");
  std::optional<std::vector<std::string>> texts(const Value& value, std::string_view path,
                                                ListWords words = {});
  // An integer from 0 to `max`; anything else is refused as not `expected`.
  std::optional<std::uint64_t> unsigned_up_to(const Value& value, std::string_view path,
                                              std::uint64_t max, std::string_view expected);
  // An integer in the signed 64-bit range; anything else is refused as not `expected`.
  std::optional<std::int64_t> signed_integer(const Value& value, std::string_view path,
                                             std::string_view expected);
  template <std::unsigned_integral T>
  std::optional<T> number(const Value& value, std::string_view path, std::string_view expected) {
    auto n = unsigned_up_to(value, path, std::numeric_limits<T>::max(), expected);
    return n ? std::optional<T>(static_cast<T>(*n)) : std::nullopt;
  }
  // The index of `written` in `names`; refused at `where` when it is none of them.
  std::optional<std::size_t> lookup(std::string_view written, Position where, std::string_view path,
                                    std::span<const std::string_view> names,
                                    std::string_view noun = "variant");
  // A string naming one of `names`: its index.
  std::optional<std::size_t> name(const Value& value, std::string_view path,
                                  std::span<const std::string_view> names,
                                  std::string_view noun = "variant");
  // An enumeration whose names are given in declaration order.
  template <class E>
  std::optional<E> name(const Value& value, std::string_view path,
                        std::span<const std::string_view> names,
                        std::string_view noun = "variant") {
    auto index = name(value, path, names, noun);
    return index ? std::optional<E>(static_cast<E>(*index)) : std::nullopt;
  }
  std::optional<Uuid> uuid(const Value& value, std::string_view path,
                           std::string_view expected = "a string");

 private:
  // An integer beyond a reader's range, as the wording says.
  void out_of_range(const Value& value, std::string_view path, std::uint64_t max,
                    std::string_view expected);

  const Wording* wording_;
  std::optional<Error> error_;
};

enum class UnknownKeys { ignore, refuse };

// A record's description: its keys in field order, and what it does with others.
struct Fields {
  std::span<const std::string_view> keys;
  UnknownKeys unknown = UnknownKeys::ignore;
  // Also accept an array holding the values in key order.
  bool positional = false;
};

// How a field may be given.
enum class Presence {
  required,   // missing: "missing field `k`" at the record; null is read as a value
  optional,   // missing or null: nothing
  defaulted,  // missing: nothing; null is read as a value (most readers refuse it)
};

// One record's fields. Anything but an object (or, for a positional record, an array) is
// refused as "an object" under `path`. `reader`, `value` and `path` must outlive the record.
class Record {
 public:
  Record(Reader& reader, const Value& value, const Fields& fields, std::string_view path = {});

  Reader& reader() { return *reader_; }
  // The path of the field `key`.
  std::string path(std::string_view key) const;

  // The value given for `key` (which must be one of the record's keys), as `presence` says;
  // nullptr when there is none or a failure is recorded.
  const Value* get(std::string_view key, Presence presence);
  const Value* required(std::string_view key) { return get(key, Presence::required); }
  const Value* optional(std::string_view key) { return get(key, Presence::optional); }
  const Value* present(std::string_view key) { return get(key, Presence::defaulted); }

  // The field read by `read(reader(), value, path)`: for nested records and other values of
  // the record's own.
  template <class Read>
  auto read(std::string_view key, Presence presence, Read&& read)
      -> std::optional<std::invoke_result_t<Read&, Reader&, const Value&, std::string_view>> {
    const Value* value = get(key, presence);
    if (!value) return std::nullopt;
    return read(*reader_, *value, path(key));
  }

  std::optional<std::string> text(std::string_view key, Presence presence = Presence::required,
                                  std::string_view expected = "a string") {
    const Value* value = get(key, presence);
    return value ? reader_->text(*value, path(key), expected) : std::nullopt;
  }
  std::optional<std::vector<std::string>> texts(std::string_view key,
                                                Presence presence = Presence::required,
                                                ListWords words = {}) {
    const Value* value = get(key, presence);
    return value ? reader_->texts(*value, path(key), words) : std::nullopt;
  }
  template <std::unsigned_integral T>
  std::optional<T> number(std::string_view key, std::string_view expected,
                          Presence presence = Presence::required) {
    const Value* value = get(key, presence);
    return value ? reader_->number<T>(*value, path(key), expected) : std::nullopt;
  }
  template <class E>
  std::optional<E> name(std::string_view key, std::span<const std::string_view> names,
                        std::string_view noun = "variant", Presence presence = Presence::required) {
    const Value* value = get(key, presence);
    return value ? reader_->name<E>(*value, path(key), names, noun) : std::nullopt;
  }
  std::optional<Uuid> uuid(std::string_view key, Presence presence = Presence::required,
                           std::string_view expected = "a string") {
    const Value* value = get(key, presence);
    return value ? reader_->uuid(*value, path(key), expected) : std::nullopt;
  }

 private:
  Reader* reader_;
  const Value* value_;
  std::span<const std::string_view> keys_;
  std::string_view path_;
  std::vector<const Value*> slots_;  // by key: the value given, or nullptr
  std::size_t next_lookup_ = 0;
};

}  // namespace tovaro::json
