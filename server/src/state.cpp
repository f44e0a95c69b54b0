/*
 * Holds the profiles in memory and keeps a running byte total, `profile_bytes_`, which each change
 * must adjust by exactly what it adds or removes. Stored profiles are immutable: a change builds a
 * new one and swaps the pointer, so a reader holding the old `ProfilePtr` still sees a consistent
 * profile. The `ServerState` methods take no lock themselves, so callers must keep changes apart
 * from other access.
 */
#include "tovaro/server/state.hpp"

#include <algorithm>

#include "access.hpp"
#include "tovaro/server/config.hpp"

namespace tovaro::server {
std::size_t stored_size(std::size_t json_bytes) {
  return json_bytes + per_profile_charge;
}

ServerState::ServerState(std::vector<StoreItem> store_items, std::size_t max_profile_bytes)
    : store(std::move(store_items)), max_profile_bytes_(max_profile_bytes) {}

std::expected<ProfilePtr, StoreFull> ServerState::save_profile(Profile profile) {
  // Serialized only to learn the length, and before the move empties `profile`.
  const std::size_t json_bytes = to_json(profile).size();
  return save_profile(std::move(profile), json_bytes);
}

std::expected<ProfilePtr, StoreFull> ServerState::save_profile(Profile profile,
                                                               std::size_t json_bytes) {
  const std::size_t bytes = stored_size(json_bytes);
  auto it = profiles.find(profile.id);
  const std::size_t replaced = it == profiles.end() ? 0 : stored_size(it->second.json_bytes);
  const std::size_t after = profile_bytes_ - replaced + bytes;
  // A replacement that does not grow is accepted even above the cap. With a cap of 1000 and a
  // total of 1015, replacing 100 bytes by 90 gives 1005 and passes.
  if (after > max_profile_bytes_ && bytes > replaced) {
    return std::unexpected(StoreFull{max_profile_bytes_});
  }
  auto stored = std::make_shared<const Profile>(std::move(profile));
  if (it == profiles.end()) {
    // The key comes from `stored`, since `profile` has been moved from.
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
  // An unknown profile is a null pointer in a successful result, not an error, so callers check
  // for both.
  if (it == profiles.end()) return nullptr;
  const auto& owned = it->second.profile->owned_games;
  if (std::ranges::find(owned, game_id) != owned.end()) return it->second.profile;
  std::string quoted;
  json::write_string(quoted, game_id);
  // Works out the new length without serializing the profile again: adding "chess" costs 7 bytes
  // with its quotes, plus a comma when the list already has entries.
  const std::size_t json_bytes = it->second.json_bytes + quoted.size() + (owned.empty() ? 0 : 1);
  const std::size_t after =
      profile_bytes_ - stored_size(it->second.json_bytes) + stored_size(json_bytes);
  // Purchases may pass the cap by a 64th: a cap of 6400 admits a total of up to 6500.
  if (after > max_profile_bytes_ + max_profile_bytes_ / 64) {
    return std::unexpected(StoreFull{max_profile_bytes_});
  }
  Profile changed = *it->second.profile;
  changed.owned_games.emplace_back(game_id);
  // This may free the old profile, which `owned` refers to, so `owned` must not be used
  // afterwards.
  it->second = StoredProfile{std::make_shared<const Profile>(std::move(changed)), json_bytes};
  profile_bytes_ = after;
  return it->second.profile;
}

bool ServerState::may_act_for(std::string_view id, const std::optional<std::string>& key) const {
  auto owner = profile_keys.find(id);
  // A profile without a key is open to every caller; once it has one, a missing key is refused.
  if (owner == profile_keys.end()) return true;
  return key && same_key(owner->second, *key);
}

void ServerState::claim_profile(std::string_view id, std::string key) {
  const std::size_t bytes = key.size();
  // The first key stands: a later claim changes neither the key nor the total.
  if (profile_keys.try_emplace(std::string(id), std::move(key)).second) profile_bytes_ += bytes;
}

bool ServerState::held_by_another_phone(const boost::uuids::uuid& player,
                                        std::string_view profile_id) const {
  // A binding counts only if its profile has a key.
  return std::ranges::any_of(bound_players, [&](const auto& binding) {
    return binding.second == player && binding.first != profile_id &&
           profile_keys.contains(binding.first);
  });
}

SharedState::SharedState(ServerState state) : shared_(std::make_shared<Shared>(std::move(state))) {}

// Reads `state` because `initial` has been moved from; `state` must therefore be declared before
// `store_json`.
SharedState::Shared::Shared(ServerState initial)
    : state(std::move(initial)), store_json(to_json(state.store)) {}

}  // namespace tovaro::server
