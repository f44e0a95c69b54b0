#include "tovaro/server/state.hpp"

#include <algorithm>

namespace tovaro::server {

ServerState::ServerState(std::vector<StoreItem> store_items) : store(std::move(store_items)) {}

void ServerState::save_profile(Profile profile) {
  auto id = profile.id;
  profiles.insert_or_assign(std::move(id), std::move(profile));
}

std::optional<Profile> ServerState::get_profile(std::string_view id) const {
  auto it = profiles.find(id);
  if (it == profiles.end()) return std::nullopt;
  return it->second;
}

std::vector<Profile> ServerState::list_profiles() const {
  std::vector<Profile> out;
  out.reserve(profiles.size());
  for (const auto& [id, profile] : profiles) out.push_back(profile);
  return out;
}

std::optional<Profile> ServerState::add_owned_game(std::string_view id, std::string_view game_id) {
  auto it = profiles.find(id);
  if (it == profiles.end()) return std::nullopt;
  auto& owned = it->second.owned_games;
  if (std::ranges::find(owned, game_id) == owned.end()) owned.emplace_back(game_id);
  return it->second;
}

SharedState::SharedState(ServerState state) : shared_(std::make_shared<Shared>(std::move(state))) {}

SharedState::Shared::Shared(ServerState initial)
    : state(std::move(initial)), store_json(to_json(state.store)) {}

}  // namespace tovaro::server
