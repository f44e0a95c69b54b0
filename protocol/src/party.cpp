/*
 * Answers questions about a party snapshot: whether its finished session still lacks a vote
 * outcome, which playlist entries lie ahead, and which server messages carry such a snapshot.
 */
#include <algorithm>
#include <tovaro/protocol/party.hpp>
#include <utility>

namespace tovaro::protocol {

bool vote_pending(const PartySnapshot& party) {
  return party.active_session && party.active_session->phase == SessionPhase::finished &&
         !party.vote.decided;
}

std::size_t first_waiting(const PlaylistSnapshot& playlist) {
  if (!playlist.current) return 0;
  // The cap keeps the subspan in `waiting_entries` in range: with current 2 of 3 entries, min(3,
  // 3) gives an empty tail.
  return static_cast<std::size_t>(
      std::min<std::uint64_t>(*playlist.current + 1, playlist.entries.size()));
}

std::span<const PlaylistEntry> waiting_entries(const PlaylistSnapshot& playlist) {
  return std::span(playlist.entries).subspan(first_waiting(playlist));
}

const PartySnapshot* party_of(const ServerMessage& message) {
  if (auto* welcome = std::get_if<server::Welcome>(&message)) return &welcome->party;
  if (auto* state = std::get_if<server::PartyState>(&message)) return &state->party;
  return nullptr;
}

PartySnapshot* party_of(ServerMessage& message) {
  // Casting const away is sound here because the caller's message is itself non-const.
  return const_cast<PartySnapshot*>(party_of(std::as_const(message)));
}

}  // namespace tovaro::protocol
