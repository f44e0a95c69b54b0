/*
 * Looks up a record's fields by key whether the client sent an object or an array. The constructor
 * settles the form, and `slot` hides it from the typed readers built on top. They return nothing
 * on failure and leave the reason in the single error that `error()` reports.
 */
#include "record_reader.hpp"

#include <algorithm>
#include <array>

namespace tovaro::server {

RecordReader::RecordReader(const json::Value& value, std::span<const std::string_view> keys)
    : keys_(keys), value_(&value) {
  if (value.is_array()) {
    if (value.items().size() > keys.size()) {
      fail("invalid length " + std::to_string(value.items().size()) + ", expected at most " +
               std::to_string(keys.size()) + " elements",
           value.position());
    }
    // `object_` stays empty, which marks the array form for every later call.
    return;
  }
  object_.emplace(value, keys, false);
}

const std::optional<json::Error>& RecordReader::error() const {
  // The object form keeps its error inside `object_`, the array form in `error_`.
  return object_ && object_->error() ? object_->error() : error_;
}

void RecordReader::fail(std::string what, json::Position where) {
  if (object_) {
    object_->fail(std::move(what), where);
  } else if (!error_) {
    error_ = json::Error{std::move(what), where};
  }
}

const json::Value* RecordReader::slot(std::string_view key) {
  if (error()) return nullptr;
  if (object_) return object_->present(key);
  // With keys a, b and the array [1], b has index 1, which is not below 1, so it is missing. An
  // unknown key gets the index `keys_.size()`, which is past the last item too.
  auto index = static_cast<std::size_t>(std::ranges::find(keys_, key) - keys_.begin());
  auto items = value_->items();
  return index < items.size() ? &items[index] : nullptr;
}

const json::Value* RecordReader::required(std::string_view key) {
  if (error()) return nullptr;
  const json::Value* value = slot(key);
  if (value == nullptr) {
    fail("missing field `" + std::string(key) + "`", value_->position());
  }
  // An explicit null counts as given here, so `text` reports a wrong type for it, not a missing
  // field.
  return value;
}

const json::Value* RecordReader::optional(std::string_view key) {
  const json::Value* value = slot(key);
  return value != nullptr && !value->is_null() ? value : nullptr;
}

void RecordReader::wrong_type(const json::Value& value, std::string_view expected) {
  fail(json::invalid_type(expected, value), value.position());
}

std::optional<std::string> RecordReader::string_of(const json::Value* value) {
  if (value == nullptr) return std::nullopt;
  if (!value->is_string()) {
    wrong_type(*value, "a string");
    return std::nullopt;
  }
  return value->as_string();
}

std::optional<std::string> RecordReader::text(std::string_view key) {
  return string_of(required(key));
}

std::optional<std::string> RecordReader::optional_text(std::string_view key) {
  return string_of(optional(key));
}

std::expected<std::string, json::Error> read_text_record(const json::Value& value,
                                                         std::string_view key) {
  // The reader keeps only a span of the keys, so the array must outlive it.
  const std::array<std::string_view, 1> keys{key};
  RecordReader reader(value, keys);
  auto text = reader.text(key);
  // Must come before the dereference below: `text` is empty when the field is missing or not a
  // string.
  if (reader.error()) return std::unexpected(*reader.error());
  return std::move(*text);
}

std::optional<std::vector<std::string>> RecordReader::text_list(std::string_view key) {
  const json::Value* value = required(key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_array()) {
    wrong_type(*value, "an array");
    return std::nullopt;
  }
  std::vector<std::string> texts;
  texts.reserve(value->items().size());
  for (const auto& item : value->items()) {
    if (!item.is_string()) {
      // The error carries the item's own position, and one bad item discards the whole list.
      wrong_type(item, "a string");
      return std::nullopt;
    }
    texts.push_back(item.as_string());
  }
  return texts;
}

}  // namespace tovaro::server
