/*
 * Checks and converts the fields of parsed records, stopping at the first failure. A `Record`
 * sorts its object's members into one slot per key when it is built; `get` picks a slot, and a
 * `Reader` method then tests the value's kind and range. Both report to the same `Reader`, whose
 * recorded error makes later reads return empty, so one `Reader` can serve a record and those
 * nested in it.
 */
#include <algorithm>
#include <cassert>
#include <tovaro/json/record.hpp>

namespace tovaro::json {

std::string one_of(std::span<const std::string_view> names) {
  std::string out;
  for (std::string_view name : names) {
    // The backquotes make `out` non-empty after the first name, even an empty one, so this test
    // places the commas correctly. No names give an empty text.
    if (!out.empty()) out += ", ";
    out += '`';
    out += name;
    out += '`';
  }
  return out;
}

std::string quoted(std::string_view text) {
  constexpr std::size_t limit = 64;
  std::string out;
  if (text.size() > limit) {
    // `text[cut]` is the first byte left out. If it continues a UTF-8 character, cutting there
    // would split that character, so the cut moves back to its start: with a three-byte character
    // at bytes 63 to 65, `cut` goes from 64 to 63 and bytes 0 to 62 are kept.
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    // The limit counts bytes before escaping, so the literal can come out longer than 64.
    write_string(out, text.substr(0, cut));
    // The last character is the closing quote; the dots go in front of it.
    out.insert(out.size() - 1, "...");
  } else {
    write_string(out, text);
  }
  return out;
}

namespace {

// True when no failure is recorded and `value` is of `kind`; otherwise false, with the wrong
// type recorded when it is the first failure.
bool accepts(Reader& reader, const Value& value, Kind kind, std::string_view path,
             std::string_view expected) {
  if (!reader.ok()) return false;
  // Kinds must match exactly: 5.0 is a `Kind::number` and is refused where an integer is wanted.
  if (value.kind() == kind) return true;
  reader.wrong_type(value, path, expected);
  return false;
}

}  // namespace

std::string Wording::wrong_type_text(std::string_view, std::string_view expected, Kind found) {
  return invalid_type(expected, found);
}

std::string Wording::out_of_range_text(std::string_view, std::string_view written, std::uint64_t,
                                       std::string_view expected) {
  // `Reader::out_of_range` passes a number's own text here, which has nothing to escape, unlike
  // the strings that go through `quoted`.
  return "invalid value: " + std::string(written) + ", expected " + std::string(expected);
}

std::string Wording::unknown_name_text(std::string_view, std::string_view noun,
                                       std::string_view written,
                                       std::span<const std::string_view> names) {
  return "unknown " + std::string(noun) + " " + quoted(written) + ", expected one of " +
         one_of(names);
}

std::string Wording::bad_uuid_text(std::string_view, std::string_view written) {
  return "invalid value: " + quoted(written) + ", expected a UUID";
}

void Reader::fail(std::string what, Position where) {
  // The failure kept is the first in the order the fields are read, which need not be the first in
  // the text.
  if (!error_) error_ = Error{std::move(what), where};
}

void Reader::wrong_type(const Value& value, std::string_view path, std::string_view expected) {
  fail(wording_->wrong_type(path, expected, value.kind()), value.position());
}

std::optional<bool> Reader::boolean(const Value& value, std::string_view path) {
  if (!accepts(*this, value, Kind::boolean, path, describe(Kind::boolean))) return std::nullopt;
  return value.as_bool();
}

void Reader::out_of_range(const Value& value, std::string_view path, std::uint64_t max,
                          std::string_view expected) {
  if (wording_->out_of_range) {
    fail(wording_->out_of_range(path, value.number_text(), max, expected), value.position());
  } else {
    wrong_type(value, path, expected);
  }
}

std::optional<std::string> Reader::text(const Value& value, std::string_view path,
                                        std::string_view expected) {
  if (!accepts(*this, value, Kind::string, path, expected)) return std::nullopt;
  return value.as_string();
}

std::optional<std::vector<std::string>> Reader::texts(const Value& value, std::string_view path,
                                                      ListWords words) {
  if (!accepts(*this, value, Kind::array, path, words.list)) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(value.items().size());
  for (const Value& item : value.items()) {
    if (!item.is_string()) {
      // Every earlier item was appended, so the size so far is this item's index.
      const std::size_t index = out.size();
      wrong_type(item, wording_->item_path ? wording_->item_path(path, index) : std::string(path),
                 words.item);
      return std::nullopt;
    }
    out.push_back(item.as_string());
  }
  return out;
}

std::optional<std::uint64_t> Reader::unsigned_up_to(const Value& value, std::string_view path,
                                                    std::uint64_t max, std::string_view expected) {
  if (!accepts(*this, value, Kind::integer, path, expected)) return std::nullopt;
  // A negative integer gives nothing here, so with a `max` of 255 both -1 and 256 are out of
  // range. 2^64 never gets this far: it is a `Kind::number` and was refused as a wrong type.
  const auto n = value.as_u64();
  if (n && *n <= max) return n;
  out_of_range(value, path, max, expected);
  return std::nullopt;
}

std::optional<std::int64_t> Reader::signed_integer(const Value& value, std::string_view path,
                                                   std::string_view expected) {
  if (!accepts(*this, value, Kind::integer, path, expected)) return std::nullopt;
  // The integer kind reaches up to uint64's maximum, so 9223372036854775808 passes the kind test
  // and fails here.
  if (const auto n = value.as_i64()) return n;
  out_of_range(value, path, 0, expected);
  return std::nullopt;
}

std::optional<std::size_t> Reader::lookup(std::string_view written, Position where,
                                          std::string_view path,
                                          std::span<const std::string_view> names,
                                          std::string_view noun) {
  // Callers may come here directly with a string they already hold, so the earlier failure is
  // tested again.
  if (!ok()) return std::nullopt;
  // The match is exact, letter case included.
  const auto found = std::ranges::find(names, written);
  if (found != names.end()) return static_cast<std::size_t>(found - names.begin());
  fail(wording_->unknown_name(path, noun, written, names), where);
  return std::nullopt;
}

std::optional<std::size_t> Reader::name(const Value& value, std::string_view path,
                                        std::span<const std::string_view> names,
                                        std::string_view noun) {
  auto written = text(value, path);
  if (!written) return std::nullopt;
  return lookup(*written, value.position(), path, names, noun);
}

std::optional<Uuid> Reader::uuid(const Value& value, std::string_view path,
                                 std::string_view expected) {
  // There are two ways to fail: a value that is no string is a wrong type, worded with `expected`,
  // while a malformed string gets the wording's UUID text.
  auto written = text(value, path, expected);
  if (!written) return std::nullopt;
  if (auto id = parse_uuid(*written)) return id;
  fail(wording_->bad_uuid(path, *written), value.position());
  return std::nullopt;
}

Record::Record(Reader& reader, const Value& value, const Fields& fields, std::string_view path)
    : reader_(&reader), value_(&value), keys_(fields.keys), path_(path) {
  // After any failure the slots may be empty or half filled; `get` asks the reader before it looks
  // at them.
  if (!reader.ok()) return;
  if (fields.positional && value.is_array()) {
    const auto items = value.items();
    if (items.size() > keys_.size()) {
      reader.fail("invalid length " + std::to_string(items.size()) + ", expected at most " +
                      std::to_string(keys_.size()) + " elements",
                  value.position());
      return;
    }
    slots_.reserve(keys_.size());
    for (const Value& item : items) slots_.push_back(&item);
    // With three keys, `["x", 7]` fills two slots and leaves the third null, so that field then
    // counts as missing.
    slots_.resize(keys_.size(), nullptr);
    return;
  }
  if (!value.is_object()) {
    reader.wrong_type(value, path, "an object");
    return;
  }
  slots_.assign(keys_.size(), nullptr);
  std::size_t hint = 0;
  for (const Member& member : value.members()) {
    // Members in key order are found with one comparison each; any other order falls back to a
    // scan of all keys.
    const std::size_t slot = key_index(keys_, member.key, hint);
    if (slot == keys_.size()) {
      if (fields.unknown == UnknownKeys::ignore) continue;
      reader.fail("unknown field `" + member.key + "`", member.key_position);
      return;
    }
    // A member given as null also fills its slot, with a pointer to a null `Value`, so a second
    // one is still a duplicate.
    if (slots_[slot]) {
      reader.fail("duplicate field `" + member.key + "`", member.key_position);
      return;
    }
    slots_[slot] = &member.value;
    // This can equal the number of keys after the last one; `key_index` checks the hint's bound
    // before using it.
    hint = slot + 1;
  }
}

std::string Record::path(std::string_view key) const {
  // The fields of an outermost record have no prefix, so their path is the bare key without a dot.
  if (path_.empty()) return std::string(key);
  std::string out;
  out.reserve(path_.size() + 1 + key.size());
  out += path_;
  out += '.';
  out += key;
  return out;
}

const Value* Record::get(std::string_view key, Presence presence) {
  if (!reader_->ok()) return nullptr;
  // Reading fields in key order makes each lookup one comparison. The order affects speed and
  // which failure comes first, not the value found.
  const std::size_t slot = key_index(keys_, key, next_lookup_);
  assert(slot < keys_.size() && "readers ask only for their record's keys");
  next_lookup_ = slot + 1;
  // With asserts compiled out, a key outside the table gets the slot one past the end and is
  // treated as missing.
  const Value* value = slot < slots_.size() ? slots_[slot] : nullptr;
  switch (presence) {
    case Presence::required:
      // A missing field has no place of its own in the text, so the failure points at the start of
      // the record.
      if (!value) reader_->fail("missing field `" + std::string(key) + "`", value_->position());
      return value;
    case Presence::optional:
      // Null and absent become the same here; the other two cases pass a null on, and the typed
      // reader judges it.
      return value && !value->is_null() ? value : nullptr;
    case Presence::defaulted:
      return value;
  }
  return value;
}

}  // namespace tovaro::json
