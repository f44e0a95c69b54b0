#pragma once
// The JSON bodies of a join's 200 replies, keys in alphabetical order, compact.
//   joined / claimed:   claimed, owned_games, player, player_id, seat, status
//   no_such_seat:       message, seat, status
//   already_signed_in:  message, player_id, seat, status

#include <optional>
#include <string>
#include <vector>

#include "tovaro/protocol/types.hpp"

namespace tovaro::server {

inline constexpr std::string_view no_such_seat_message =
    "Nobody is on that seat any more — stand on the pad and scan again.";
inline constexpr std::string_view already_signed_in_message =
    "You're already signed in on another character. Leave that one first, or use a different "
    "phone.";

// "joined" (no `claimed`) or "claimed" (`claimed` set; `player_id` is then the same player).
std::string joined_reply(const std::optional<protocol::PlayerId>& claimed,
                         const std::vector<std::string>& owned_games, const std::string& player,
                         const std::optional<protocol::PlayerId>& player_id,
                         std::optional<protocol::SeatIndex> seat);
std::string no_such_seat_reply(protocol::SeatIndex seat);
std::string already_signed_in_reply(const protocol::PlayerId& held,
                                    std::optional<protocol::SeatIndex> held_seat);

}  // namespace tovaro::server
