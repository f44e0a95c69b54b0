/*
 * Turns identifiers and enumerators into text, and hashes player ids. Wire and debug names are
 * looked up by the enumerator's value, so each enum and its table must keep the same order and
 * length; the lookups do no range check.
 */
#include <boost/uuid/uuid_hash.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <tovaro/protocol/party.hpp>
#include <tovaro/protocol/types.hpp>

#include "names.hpp"

namespace tovaro::protocol {

std::string to_string(const Uuid& uuid) {
  return boost::uuids::to_string(uuid);
}

std::ostream& operator<<(std::ostream& out, const GameId& id) {
  return out << id.text();
}

// Text that `parse_uuid` refuses gives an empty optional, with no reason attached.
std::optional<PlayerId> PlayerId::parse(std::string_view text) {
  if (auto uuid = parse_uuid(text)) return PlayerId(*uuid);
  return std::nullopt;
}

std::string PlayerId::to_string() const {
  // The namespace must be spelled out: inside the class, the member `to_string` hides the free
  // overload that takes a Uuid.
  return protocol::to_string(uuid_);
}

std::string PlayerId::debug() const {
  return "PlayerId(" + to_string() + ")";
}

std::ostream& operator<<(std::ostream& out, const PlayerId& id) {
  return out << id.debug();
}

std::string_view debug_name(SessionPhase phase) {
  return detail::phase_debug_names[static_cast<std::size_t>(phase)];
}

std::ostream& operator<<(std::ostream& out, SessionPhase phase) {
  return out << debug_name(phase);
}

std::string_view wire_name(Role role) {
  return detail::role_names[static_cast<std::size_t>(role)];
}

std::string_view wire_name(SeatOccupant::Kind kind) {
  return detail::occupant_names[static_cast<std::size_t>(kind)];
}

std::string_view wire_name(SessionPhase phase) {
  return detail::phase_names[static_cast<std::size_t>(phase)];
}

std::string_view wire_name(InstallState state) {
  return detail::install_names[static_cast<std::size_t>(state)];
}

std::string_view wire_name(VoteOption option) {
  return vote_option_names[static_cast<std::size_t>(option)];
}

}  // namespace tovaro::protocol

// Hashes the UUID's value rather than its text, so the letter case an id was written in has no
// effect.
std::size_t std::hash<tovaro::protocol::PlayerId>::operator()(
    const tovaro::protocol::PlayerId& id) const noexcept {
  return boost::uuids::hash_value(id.uuid());
}
