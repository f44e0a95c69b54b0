#pragma once
// Which player a controller that comes back belongs to. A wireless controller that sleeps or
// runs out of battery reappears as a new SDL controller; remembering its player by the
// controller's identity lets it take its seat again instead of joining as a second player.
//
// Pure: the time is handed in, so tests drive a clock of their own.

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

#include "tovaro/overlay/controller.hpp"
#include "tovaro/protocol/types.hpp"

namespace tovaro::overlay {

class PadMemory {
 public:
  using Clock = std::chrono::steady_clock;
  // How long a departed controller's player is kept for it.
  static constexpr std::chrono::minutes keep_for{10};
  // Departures remembered at most; the oldest is forgotten first.
  static constexpr std::size_t capacity = 64;

  // A bound controller with `identity` left its `player` at `now`.
  void remember(PadIdentity identity, protocol::PlayerId player, Clock::time_point now);

  // The player a controller with `identity`, connecting at `now`, gets back: the player of
  // the earliest remembered departure with the same identity that is less than `keep_for`
  // old, whose player is still among `players` and is bound to no controller in `bound`.
  // That departure is forgotten; so is every one that is too old or whose player has left.
  std::optional<protocol::PlayerId> recall(
      const PadIdentity& identity, Clock::time_point now, std::span<const protocol::Player> players,
      const std::unordered_map<ControllerId, protocol::PlayerId>& bound);

  std::size_t size() const { return departed_.size(); }

 private:
  struct Departure {
    PadIdentity identity;
    protocol::PlayerId player;
    Clock::time_point left;
  };
  std::deque<Departure> departed_;  // in the order they left
};

}  // namespace tovaro::overlay
