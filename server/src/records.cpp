#include "tovaro/server/records.hpp"

#include <array>

#include "tovaro/server/record_reader.hpp"

namespace tovaro::server {
namespace {

void append_key(std::string& out, std::string_view key, std::string_view value) {
  out += '"';
  out += key;
  out += "\":";
  json::write_string(out, value);
}

template <class Record>
std::string array_json(const std::vector<Record>& records) {
  std::string out = "[";
  for (const auto& record : records) {
    if (out.size() > 1) out += ',';
    append_json(out, record);
  }
  out += ']';
  return out;
}

}  // namespace

void append_json(std::string& out, const Profile& profile) {
  out += '{';
  append_key(out, "id", profile.id);
  out += ',';
  append_key(out, "username", profile.username);
  out += ',';
  append_key(out, "color", profile.color);
  out += ',';
  append_key(out, "avatar", profile.avatar);
  out += ",\"owned_games\":[";
  for (std::size_t i = 0; i < profile.owned_games.size(); ++i) {
    if (i > 0) out += ',';
    json::write_string(out, profile.owned_games[i]);
  }
  out += "]}";
}

void append_json(std::string& out, const StoreItem& item) {
  out += '{';
  append_key(out, "id", item.id);
  out += ',';
  append_key(out, "title", item.title);
  out += ',';
  append_key(out, "tagline", item.tagline);
  out += ',';
  append_key(out, "price", item.price);
  out += ',';
  append_key(out, "emoji", item.emoji);
  out += ',';
  append_key(out, "color", item.color);
  out += '}';
}

std::string to_json(const std::vector<Profile>& profiles) { return array_json(profiles); }
std::string to_json(const std::vector<StoreItem>& items) { return array_json(items); }

std::string to_json(const Profile& profile) {
  std::string out;
  append_json(out, profile);
  return out;
}

std::expected<Profile, json::Error> read_profile(const json::Value& value) {
  static constexpr std::array<std::string_view, 5> keys{"id", "username", "color", "avatar",
                                                        "owned_games"};
  RecordReader reader(value, keys);
  auto id = reader.text("id");
  auto username = reader.text("username");
  auto color = reader.text("color");
  auto avatar = reader.text("avatar");
  auto owned_games = reader.text_list("owned_games");
  if (reader.error()) return std::unexpected(*reader.error());
  return Profile{std::move(*id), std::move(*username), std::move(*color), std::move(*avatar),
                 std::move(*owned_games)};
}

}  // namespace tovaro::server
