#pragma once
// The two records of the HTTP API and their JSON forms (written compact, keys in field order,
// strings with the standard escapes and everything else, emoji included, as UTF-8).

#include <expected>
#include <string>
#include <vector>

#include "tovaro/json/json.hpp"

namespace tovaro::server {

// One phone user's profile. The server stores what the phone sends and checks none of it.
struct Profile {
  std::string id;
  std::string username;
  std::string color;
  std::string avatar;
  std::vector<std::string> owned_games;

  bool operator==(const Profile&) const = default;
};

// One game offered by the store.
struct StoreItem {
  std::string id;
  std::string title;
  std::string tagline;
  std::string price;
  std::string emoji;
  std::string color;

  bool operator==(const StoreItem&) const = default;
};

void append_json(std::string& out, const Profile& profile);
void append_json(std::string& out, const StoreItem& item);
// A JSON array of the records.
std::string to_json(const std::vector<Profile>& profiles);
std::string to_json(const std::vector<StoreItem>& items);
std::string to_json(const Profile& profile);

// Reads a profile: an object with all five keys (any order, other keys ignored, a key given
// twice refused), or an array of the five values in field order.
std::expected<Profile, json::Error> read_profile(const json::Value& value);

}  // namespace tovaro::server
