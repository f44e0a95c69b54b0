#pragma once
// Reading one catalog file's text as a `CatalogEntry`.
//
// Strict in every object: an unknown key or a key given twice is refused; a required field
// must be present and not null; an optional field may be left out or null; a field with an
// empty default (tags, links, downloads) may be left out but not null. Player counts are
// unsigned 8-bit, other counts unsigned 32-bit. "price" is one of "free",
// "pay_what_you_want", "paid", or an object with that one key and a null value.
// Only white space may follow the object.

#include <expected>
#include <string_view>

#include <tovaro/game_catalog/entry.hpp>
#include <tovaro/json/json.hpp>

namespace tovaro::game_catalog {

// The error names what is wrong and where (`json::Error::message()`).
std::expected<CatalogEntry, json::Error> parse_entry(std::string_view text);

// The same, from an already parsed JSON value.
std::expected<CatalogEntry, json::Error> entry_from_json(const json::Value& value);

}  // namespace tovaro::game_catalog
