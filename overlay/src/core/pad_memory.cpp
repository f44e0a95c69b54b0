/*
 * Keeps a bounded queue of departures, oldest first, so that a pad coming back can get its old
 * player again: `remember` appends, and `recall` prunes, searches and takes out the entry it
 * returns.
 */
#include "tovaro/overlay/pad_memory.hpp"

#include <algorithm>

namespace tovaro::overlay {

void PadMemory::remember(PadIdentity identity, protocol::PlayerId player, Clock::time_point now) {
  if (departed_.size() == capacity) departed_.pop_front();
  departed_.push_back({std::move(identity), player, now});
}

std::optional<protocol::PlayerId> PadMemory::recall(
    const PadIdentity& identity, Clock::time_point now, std::span<const protocol::Player> players,
    const std::unordered_map<ControllerId, protocol::PlayerId>& bound) {
  auto in_party = [&](const protocol::PlayerId& id) {
    return std::ranges::find(players, id, &protocol::Player::id) != players.end();
  };
  // Pruning first means the search below meets no expired entry and no player who has left the
  // party.
  std::erase_if(departed_, [&](const Departure& d) {
    return now - d.left >= keep_for || !in_party(d.player);
  });
  for (auto it = departed_.begin(); it != departed_.end(); ++it) {
    if (it->identity != identity) continue;
    const bool taken =
        std::ranges::any_of(bound, [&](const auto& b) { return b.second == it->player; });
    if (taken) continue;
    // Copied out first, because the erase destroys the entry.
    protocol::PlayerId player = it->player;
    departed_.erase(it);
    return player;
  }
  return std::nullopt;
}

}  // namespace tovaro::overlay
