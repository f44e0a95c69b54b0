#pragma once
// The party's rules that every client of the daemon reads the same way: when a vote waits for
// voters, the vote options in the order they are offered, which messages carry the party, and
// where the daemon listens unless told otherwise.

#include <array>
#include <string_view>
#include <tovaro/protocol/messages.hpp>
#include <tovaro/protocol/types.hpp>

namespace tovaro::protocol {

// The daemon's address when nothing else is configured.
inline constexpr std::string_view default_daemon_address = "127.0.0.1:7912";

// The vote options in wire order (the order of `VoteOption`), which is also the order in which
// they are offered; `vote_option_names` holds their JSON names in the same order, for reading
// an option with `json::Reader::name<VoteOption>`.
inline constexpr std::array<VoteOption, 4> vote_options = {VoteOption::replay, VoteOption::skip,
                                                           VoteOption::next_game, VoteOption::quit};
inline constexpr std::array<std::string_view, 4> vote_option_names = {"replay", "skip", "next_game",
                                                                      "quit"};

// Whether the party waits for votes: its active session has finished and the vote has no
// outcome yet.
bool vote_pending(const PartySnapshot& party);

// The party a message carries: the whole party of a welcome or a party_state; nullptr for
// every other message.
const PartySnapshot* party_of(const ServerMessage& message);
PartySnapshot* party_of(ServerMessage& message);

}  // namespace tovaro::protocol
