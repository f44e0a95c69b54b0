#pragma once
// Reading a request record from JSON, in either of the two forms a client may send:
//  - an object with the record's keys in any order; other keys are ignored and a record key
//    given twice is refused;
//  - an array holding the values in the record's key order (fewer values leave the last
//    fields missing; more values than keys are refused).
// Like `json::ObjectReader`, the first error is kept and later calls do nothing, so a reader
// asks for every field and checks `error()` once.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tovaro/protocol/json.hpp"

namespace tovaro::server {

class RecordReader {
 public:
  // `value` must outlive the reader; `keys` are the record's keys in field order.
  RecordReader(const json::Value& value, std::span<const std::string_view> keys);

  // The value given for `key`; records "missing field `key`" when there is none.
  const json::Value* required(std::string_view key);
  // The value given for `key`; nullptr when missing or null.
  const json::Value* optional(std::string_view key);

  // A required string field.
  std::optional<std::string> text(std::string_view key);
  // A required array-of-strings field.
  std::optional<std::vector<std::string>> text_list(std::string_view key);
  // An optional string field: nothing when missing or null.
  std::optional<std::string> optional_text(std::string_view key);

  // Records `json::invalid_type(expected, value)` at the value's position.
  void wrong_type(const json::Value& value, std::string_view expected);
  void fail(std::string what, json::Position where);
  const std::optional<json::Error>& error() const;

 private:
  const json::Value* slot(std::string_view key);
  std::optional<std::string> string_of(const json::Value* value);

  std::span<const std::string_view> keys_;
  const json::Value* value_;
  std::optional<json::ObjectReader> object_;
  std::optional<json::Error> error_;
};

// A record of one required string field, such as a request naming a game: its text.
std::expected<std::string, json::Error> read_text_record(const json::Value& value,
                                                         std::string_view key);

}  // namespace tovaro::server
