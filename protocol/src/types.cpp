#include <tovaro/protocol/types.hpp>

#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid_hash.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace tovaro::protocol {

std::optional<Uuid> parse_uuid(std::string_view text) {
  // The generator signals bad text by throwing; keep that inside.
  try {
    return boost::uuids::string_generator{}(text.begin(), text.end());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string to_string(const Uuid& uuid) { return boost::uuids::to_string(uuid); }

std::ostream& operator<<(std::ostream& out, const GameId& id) { return out << id.text(); }

std::optional<PlayerId> PlayerId::parse(std::string_view text) {
  if (auto uuid = parse_uuid(text)) return PlayerId(*uuid);
  return std::nullopt;
}

std::string PlayerId::to_string() const { return protocol::to_string(uuid_); }

std::string PlayerId::debug() const { return "PlayerId(" + to_string() + ")"; }

std::ostream& operator<<(std::ostream& out, const PlayerId& id) { return out << id.debug(); }

std::string_view debug_name(SessionPhase phase) {
  switch (phase) {
    case SessionPhase::created: return "Created";
    case SessionPhase::preparing: return "Preparing";
    case SessionPhase::ready: return "Ready";
    case SessionPhase::running: return "Running";
    case SessionPhase::paused: return "Paused";
    case SessionPhase::finished: return "Finished";
    case SessionPhase::disposed: return "Disposed";
  }
  return "?";
}

std::ostream& operator<<(std::ostream& out, SessionPhase phase) {
  return out << debug_name(phase);
}

std::string_view wire_name(Role role) {
  return role == Role::game ? "game" : "overlay";
}

std::string_view wire_name(SeatOccupant::Kind kind) {
  switch (kind) {
    case SeatOccupant::Kind::local: return "local";
    case SeatOccupant::Kind::remote: return "remote";
    case SeatOccupant::Kind::ai: return "ai";
    case SeatOccupant::Kind::empty: return "empty";
  }
  return "?";
}

std::string_view wire_name(SessionPhase phase) {
  switch (phase) {
    case SessionPhase::created: return "created";
    case SessionPhase::preparing: return "preparing";
    case SessionPhase::ready: return "ready";
    case SessionPhase::running: return "running";
    case SessionPhase::paused: return "paused";
    case SessionPhase::finished: return "finished";
    case SessionPhase::disposed: return "disposed";
  }
  return "?";
}

std::string_view wire_name(InstallState state) {
  switch (state) {
    case InstallState::queued: return "queued";
    case InstallState::downloading: return "downloading";
    case InstallState::verifying: return "verifying";
    case InstallState::extracting: return "extracting";
    case InstallState::installed: return "installed";
    case InstallState::failed: return "failed";
  }
  return "?";
}

std::string_view wire_name(VoteOption option) {
  switch (option) {
    case VoteOption::replay: return "replay";
    case VoteOption::skip: return "skip";
    case VoteOption::next_game: return "next_game";
    case VoteOption::quit: return "quit";
  }
  return "?";
}

}  // namespace tovaro::protocol

std::size_t std::hash<tovaro::protocol::PlayerId>::operator()(
    const tovaro::protocol::PlayerId& id) const noexcept {
  return boost::uuids::hash_value(id.uuid());
}
