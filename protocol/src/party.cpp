#include <tovaro/protocol/party.hpp>
#include <utility>

namespace tovaro::protocol {

bool vote_pending(const PartySnapshot& party) {
  return party.active_session && party.active_session->phase == SessionPhase::finished &&
         !party.vote.decided;
}

const PartySnapshot* party_of(const ServerMessage& message) {
  if (auto* welcome = std::get_if<server::Welcome>(&message)) return &welcome->party;
  if (auto* state = std::get_if<server::PartyState>(&message)) return &state->party;
  return nullptr;
}

PartySnapshot* party_of(ServerMessage& message) {
  return const_cast<PartySnapshot*>(party_of(std::as_const(message)));
}

}  // namespace tovaro::protocol
