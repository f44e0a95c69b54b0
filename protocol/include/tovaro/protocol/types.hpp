#pragma once
// The records and enumerations that travel inside party protocol messages. The daemon writes
// almost all of them (inside "welcome", "party_state" and "prepare"); clients write
// `PlaylistEntry`, `SeatOccupant`, `SettingSpec` and `SettingValue` in their own messages.
// Every record is a plain value that owns its texts and lists; records refer to each other
// only by id (`PlayerId`, `GameId`, session id, seat index).
//
// Presence rules when reading (see messages.hpp for the decoder): `std::optional` fields may
// be missing or null; list and map fields default to empty when missing but refuse null;
// `VoteSnapshot::open` and `PartySnapshot::overlay_open` default to false and refuse null;
// every other field is required.

#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <tovaro/json/uuid.hpp>
#include <variant>
#include <vector>

namespace tovaro::protocol {

using Uuid = json::Uuid;
// A game session's id: a plain UUID chosen by the daemon.
using SessionId = Uuid;
// The number of a seat.
using SeatIndex = std::uint8_t;

// A UUID from its text (see tovaro/json/uuid.hpp for the forms read).
using json::parse_uuid;
// The 36-character form with lower-case hex digits.
std::string to_string(const Uuid& uuid);

// Names a game: lower-case kebab-case text ("duck-game"), compared byte for byte. Displays as
// the text itself.
class GameId {
 public:
  GameId() = default;
  explicit GameId(std::string text) : text_(std::move(text)) {}
  explicit GameId(std::string_view text) : text_(text) {}
  explicit GameId(const char* text) : text_(text) {}

  const std::string& text() const { return text_; }

  friend bool operator==(const GameId&, const GameId&) = default;
  friend auto operator<=>(const GameId&, const GameId&) = default;

 private:
  std::string text_{};
};

std::ostream& operator<<(std::ostream& out, const GameId& id);

// Names one player of the party; chosen by the daemon. The default value is the nil UUID.
class PlayerId {
 public:
  PlayerId() = default;
  explicit PlayerId(const Uuid& uuid) : uuid_(uuid) {}

  // Nothing unless `text` is a UUID (see `parse_uuid`).
  static std::optional<PlayerId> parse(std::string_view text);

  const Uuid& uuid() const { return uuid_; }
  // The UUID in its 36-character lower-case form.
  std::string to_string() const;
  // The form used in log fields: "PlayerId(6f1c...)".
  std::string debug() const;

  friend bool operator==(const PlayerId&, const PlayerId&) = default;
  friend std::strong_ordering operator<=>(const PlayerId& a, const PlayerId& b) {
    if (a.uuid_ == b.uuid_) return std::strong_ordering::equal;
    return a.uuid_ < b.uuid_ ? std::strong_ordering::less : std::strong_ordering::greater;
  }

 private:
  Uuid uuid_{};
};

// Writes the debug form.
std::ostream& operator<<(std::ostream& out, const PlayerId& id);

// Which kind of client says hello.
enum class Role : std::uint8_t { game, overlay };

struct Player {
  PlayerId id{};
  std::string name{};
  std::optional<std::string> color{};   // "#rrggbb" in practice
  std::optional<std::string> avatar{};  // the avatar string {"v":1,"w":16,"h":16,"px":[...]}
  std::vector<GameId> library{};
  friend bool operator==(const Player&, const Player&) = default;
};

// Who sits on a seat. `player_id` is set for `local` and `remote` only (nil otherwise); build
// values with the named constructors to keep it so.
struct SeatOccupant {
  enum class Kind : std::uint8_t { local, remote, ai, empty };
  Kind kind = Kind::empty;
  PlayerId player_id{};

  static SeatOccupant local(PlayerId id) { return {Kind::local, id}; }
  static SeatOccupant remote(PlayerId id) { return {Kind::remote, id}; }
  static SeatOccupant ai() { return {Kind::ai, {}}; }
  static SeatOccupant empty() { return {Kind::empty, {}}; }

  // The seated player for `local` and `remote` (an occupied seat); nothing otherwise.
  std::optional<PlayerId> player() const {
    if (kind == Kind::local || kind == Kind::remote) return player_id;
    return std::nullopt;
  }
  friend bool operator==(const SeatOccupant&, const SeatOccupant&) = default;
};

struct Seat {
  SeatIndex index = 0;
  SeatOccupant occupant{};
  std::optional<std::string> controller{};
  friend bool operator==(const Seat&, const Seat&) = default;
};

struct LaunchSpec {
  std::string command{};
  std::vector<std::string> args{};
  std::optional<std::string> cwd{};
  std::map<std::string, std::string> env{};
  friend bool operator==(const LaunchSpec&, const LaunchSpec&) = default;
};

struct GameMeta {
  GameId id{};
  std::string title{};
  std::optional<std::string> tagline{};
  std::optional<std::string> cover{};
  std::optional<std::string> color{};
  std::optional<std::string> emoji{};
  std::optional<std::string> players{};  // player-count label, free text
  std::optional<std::uint8_t> min_players{};
  std::optional<std::uint8_t> max_players{};
  std::optional<std::uint8_t> best_players{};
  std::optional<LaunchSpec> launch{};
  friend bool operator==(const GameMeta&, const GameMeta&) = default;
};

enum class SessionPhase : std::uint8_t {
  created,
  preparing,
  ready,
  running,
  paused,
  finished,
  disposed
};

// "Created", "Preparing", ...: the value's name with a capital first letter.
std::string_view debug_name(SessionPhase phase);
std::ostream& operator<<(std::ostream& out, SessionPhase phase);

struct SessionInfo {
  SessionId id{};
  GameId game{};
  SessionPhase phase = SessionPhase::created;
  std::optional<std::uint8_t> progress{};  // percent
  std::optional<std::string> progress_label{};
  friend bool operator==(const SessionInfo&, const SessionInfo&) = default;
};

enum class InstallState : std::uint8_t {
  queued,
  downloading,
  verifying,
  extracting,
  installed,
  failed
};

struct InstallStatus {
  GameId game{};
  std::string title{};
  InstallState state = InstallState::queued;
  std::optional<std::uint8_t> percent{};
  std::optional<std::string> label{};
  friend bool operator==(const InstallStatus&, const InstallStatus&) = default;
};

// The kinds of game setting, with their defaults and bounds (JSON key "default").
struct ToggleSetting {
  bool default_value = false;
  friend bool operator==(const ToggleSetting&, const ToggleSetting&) = default;
};
struct NumberSetting {
  std::int64_t default_value = 0;
  std::int64_t min = 0;
  std::int64_t max = 0;
  friend bool operator==(const NumberSetting&, const NumberSetting&) = default;
};
struct ChoiceSetting {
  std::string default_value{};
  std::vector<std::string> options{};
  friend bool operator==(const ChoiceSetting&, const ChoiceSetting&) = default;
};
using SettingKind = std::variant<ToggleSetting, NumberSetting, ChoiceSetting>;

// One setting a game declares. In JSON the kind's tag and fields sit in the same flat object
// as `key`, `label` and `description`.
struct SettingSpec {
  std::string key{};
  std::string label{};
  std::optional<std::string> description{};
  SettingKind kind{};
  friend bool operator==(const SettingSpec&, const SettingSpec&) = default;
};

// A boolean, a signed 64-bit integer or a text; in JSON the bare value.
using SettingValue = std::variant<bool, std::int64_t, std::string>;

struct GameSettings {
  GameId game{};
  std::vector<SettingSpec> specs{};
  std::map<std::string, SettingValue> values{};  // by setting key
  friend bool operator==(const GameSettings&, const GameSettings&) = default;
};

enum class VoteOption : std::uint8_t { replay, skip, next_game, quit };

// One voter's current choice; in JSON the two-element array [player id, option].
struct VotePosition {
  PlayerId player_id{};
  VoteOption option = VoteOption::replay;
  friend bool operator==(const VotePosition&, const VotePosition&) = default;
};

struct VoteSnapshot {
  bool open = false;
  std::vector<VotePosition> positions{};
  std::optional<VoteOption> decided{};
  friend bool operator==(const VoteSnapshot&, const VoteSnapshot&) = default;
};

struct PlaylistEntry {
  GameId game{};
  std::string title{};
  friend bool operator==(const PlaylistEntry&, const PlaylistEntry&) = default;
};

struct PlaylistSnapshot {
  std::vector<PlaylistEntry> entries{};
  std::optional<std::uint64_t> current{};  // index into `entries` of the current entry
  friend bool operator==(const PlaylistSnapshot&, const PlaylistSnapshot&) = default;
};

// The daemon's whole picture of the party; each "party_state" replaces the previous one.
struct PartySnapshot {
  std::vector<Player> players{};
  std::vector<Seat> seats{};
  PlaylistSnapshot playlist{};
  std::optional<SessionInfo> active_session{};
  std::optional<SessionInfo> warm_session{};
  std::vector<GameId> history{};
  VoteSnapshot vote{};
  bool overlay_open = false;
  std::vector<GameMeta> library{};
  std::vector<GameId> connected_games{};
  std::optional<PlaylistEntry> warming{};
  std::vector<GameSettings> settings{};
  std::vector<InstallStatus> installs{};
  friend bool operator==(const PartySnapshot&, const PartySnapshot&) = default;
};

// The value strings of the enumerations as written in JSON ("overlay", "next_game", ...).
std::string_view wire_name(Role role);
std::string_view wire_name(SeatOccupant::Kind kind);
std::string_view wire_name(SessionPhase phase);
std::string_view wire_name(InstallState state);
std::string_view wire_name(VoteOption option);

}  // namespace tovaro::protocol

template <>
struct std::hash<tovaro::protocol::GameId> {
  std::size_t operator()(const tovaro::protocol::GameId& id) const noexcept {
    return std::hash<std::string>{}(id.text());
  }
};

template <>
struct std::hash<tovaro::protocol::PlayerId> {
  std::size_t operator()(const tovaro::protocol::PlayerId& id) const noexcept;
};
