/*
 * Keeps the profiles in memory under a byte budget, next to the store's items. Each profile is
 * charged its JSON length plus a fixed overhead, and the running total is updated together with
 * the map, so the two must change together. Stored profiles are immutable: a change puts a new
 * object in place, and pointers handed out earlier keep showing the old one. The ServerState
 * functions take no lock themselves, so callers sharing one must serialise access.
 */
#include "tovaro/server/state.hpp"

#include <algorithm>

namespace tovaro::server {
namespace {

// About what the map's node, the shared pointer's block and the strings' headers cost beside
// a profile's text.
constexpr std::size_t per_profile_charge = 256;

}  // namespace

std::size_t stored_size(std::size_t json_bytes) {
  return json_bytes + per_profile_charge;
}

ServerState::ServerState(std::vector<StoreItem> store_items, std::size_t max_profile_bytes)
    : store(std::move(store_items)), max_profile_bytes_(max_profile_bytes) {}

std::expected<ProfilePtr, StoreFull> ServerState::save_profile(Profile profile) {
  const std::size_t json_bytes = to_json(profile).size();
  return save_profile(std::move(profile), json_bytes);
}

// `json_bytes` is taken as given and becomes the basis for later charges, so it must be the length
// of this profile's JSON.
std::expected<ProfilePtr, StoreFull> ServerState::save_profile(Profile profile,
                                                               std::size_t json_bytes) {
  const std::size_t bytes = stored_size(json_bytes);
  auto it = profiles.find(profile.id);
  const std::size_t replaced = it == profiles.end() ? 0 : stored_size(it->second.json_bytes);
  // With a total of 5000, replacing a charge of 1256 by one of 1556 gives 5300.
  const std::size_t after = profile_bytes_ - replaced + bytes;
  // Only growth is refused. A replacement that is no larger passes even when the total is already
  // over the limit, which add_owned_game can cause.
  if (after > max_profile_bytes_ && bytes > replaced) {
    return std::unexpected(StoreFull{max_profile_bytes_});
  }
  auto stored = std::make_shared<const Profile>(std::move(profile));
  if (it == profiles.end()) {
    profiles.emplace(stored->id, StoredProfile{stored, json_bytes});
  } else {
    it->second = StoredProfile{stored, json_bytes};
  }
  profile_bytes_ = after;
  return stored;
}

ProfilePtr ServerState::get_profile(std::string_view id) const {
  auto it = profiles.find(id);
  if (it == profiles.end()) return nullptr;
  return it->second.profile;
}

std::vector<ServerState::StoredProfile> ServerState::list_profiles() const {
  std::vector<StoredProfile> out;
  out.reserve(profiles.size());
  for (const auto& [id, stored] : profiles) out.push_back(stored);
  return out;
}

std::expected<ProfilePtr, StoreFull> ServerState::add_owned_game(std::string_view id,
                                                                 std::string_view game_id) {
  auto it = profiles.find(id);
  // An unknown id is a null pointer inside a successful result, not an error, so callers have to
  // check for both.
  if (it == profiles.end()) return nullptr;
  const auto& owned = it->second.profile->owned_games;
  if (std::ranges::find(owned, game_id) != owned.end()) return it->second.profile;
  std::string quoted;
  json::write_string(quoted, game_id);
  // The new size is worked out without serialising the profile again: the quoted id, plus a comma
  // if the list has entries. Adding abc to a non-empty list costs 5 + 1 = 6 bytes.
  const std::size_t json_bytes = it->second.json_bytes + quoted.size() + (owned.empty() ? 0 : 1);
  const std::size_t after =
      profile_bytes_ - stored_size(it->second.json_bytes) + stored_size(json_bytes);
  // Purchases may overrun the limit by 1/64: a limit of 6400 admits totals up to 6500.
  if (after > max_profile_bytes_ + max_profile_bytes_ / 64) {
    return std::unexpected(StoreFull{max_profile_bytes_});
  }
  Profile changed = *it->second.profile;
  changed.owned_games.emplace_back(game_id);
  // This may free the old profile that `owned` refers to, so `owned` must not be used from here
  // on.
  it->second = StoredProfile{std::make_shared<const Profile>(std::move(changed)), json_bytes};
  profile_bytes_ = after;
  return it->second.profile;
}

SharedState::SharedState(ServerState state) : shared_(std::make_shared<Shared>(std::move(state))) {}

// The JSON is built once from `state`, as `initial` has been moved from by then. `state` must
// therefore stay declared before `store_json`.
SharedState::Shared::Shared(ServerState initial)
    : state(std::move(initial)), store_json(to_json(state.store)) {}

}  // namespace tovaro::server
