/*
 * Converts profiles and store items to JSON text, and a request's JSON to a profile. The
 * `append_json` overloads do the writing, and both the single and the list forms of `to_json` go
 * through them, so a record looks the same alone and in an array.
 */
#include "tovaro/server/records.hpp"

#include <array>

#include "request_record.hpp"

namespace tovaro::server {
namespace {

template <class Record>
std::string array_json(const std::vector<Record>& records) {
  std::string out;
  // The overload of `append_json` is chosen by the record type, so a new type needs only its own
  // overload.
  json::write_array(out, records, [&](const Record& record) { append_json(out, record); });
  return out;
}

}  // namespace

// Adds to `out` without clearing it, which lets many records share one string.
void append_json(std::string& out, const Profile& profile) {
  json::ObjectWriter object(out);
  object.open().key("id").string(profile.id);
  object.key("username").string(profile.username);
  object.key("color").string(profile.color);
  object.key("avatar").string(profile.avatar);
  object.text_list("owned_games", profile.owned_games);
  object.close();
}

void append_json(std::string& out, const StoreItem& item) {
  json::ObjectWriter object(out);
  object.open().key("id").string(item.id);
  object.key("title").string(item.title);
  object.key("tagline").string(item.tagline);
  object.key("price").string(item.price);
  object.key("emoji").string(item.emoji);
  object.key("color").string(item.color);
  object.close();
}

std::string to_json(const std::vector<Profile>& profiles) {
  return array_json(profiles);
}
std::string to_json(const std::vector<StoreItem>& items) {
  return array_json(items);
}

std::string to_json(const Profile& profile) {
  std::string out;
  append_json(out, profile);
  return out;
}

std::expected<Profile, json::Error> read_profile(const json::Value& value) {
  static constexpr std::array<std::string_view, 5> keys{"id", "username", "color", "avatar",
                                                        "owned_games"};
  json::Reader reader(request_wording);
  json::Record record(reader, value, request_fields(keys));
  Profile profile;
  // A field that yields nothing leaves an empty string, so reading carries on; `reader.result`
  // settles at the end what is returned.
  profile.id = record.text("id").value_or("");
  profile.username = record.text("username").value_or("");
  profile.color = record.text("color").value_or("");
  profile.avatar = record.text("avatar").value_or("");
  if (auto owned = record.texts("owned_games")) profile.owned_games = std::move(*owned);
  return reader.result(std::move(profile));
}

}  // namespace tovaro::server
