#pragma once
// The two message families of the party protocol and their JSON text.
//
// Connection contract with the daemon (a separate program, the party host):
//  - A client opens a plain WebSocket to "ws://" + the daemon address (`default_daemon_address`
//    in party.hpp unless configured), path "/", standard handshake, no subprotocol. Every
//    message is one text frame holding one compact JSON object whose `type` key names the
//    variant; other frame kinds carry no message.
//  - Every connection starts with `client::Hello` (role overlay, no game, no token); the daemon
//    answers with `server::Welcome` carrying the whole party.
//  - After each change of the party the daemon sends `server::PartyState` with the complete
//    snapshot to every connection. A snapshot replaces the previous one; there are no deltas.
//  - `client::JoinParty` adds one player with exactly the name sent; the player then shows up
//    in a later snapshot and keeps its id while in the party. Renaming, recolouring, new
//    faces, next, vote and overlay commands get no reply; their effects show in snapshots.
//  - After `client::PlayNext`, the game later appears as the active session in phase
//    running. A `decided` vote outcome ends the vote.
//  - `server::Error` may come at any time and does not end the connection. The session
//    messages (prepare, start, pause, resume, dispose, setting_changed, lobby_focus) decode
//    and are passed over by this system's programs.
//  - Clients may leave without the close handshake.
//  - A frame that does not decode is dropped; the connection stays open.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tovaro/json/json.hpp>
#include <tovaro/json/record.hpp>
#include <tovaro/protocol/types.hpp>
#include <variant>
#include <vector>

namespace tovaro::protocol {

// What clients send. Empty `std::optional` fields, and an empty `JoinParty::library`, are
// left out of the text.
namespace client {
struct Hello {
  Role role = Role::overlay;
  std::optional<GameId> game{};
  std::optional<std::string> token{};
  friend bool operator==(const Hello&, const Hello&) = default;
};
struct JoinParty {
  std::string name{};
  std::optional<SeatIndex> seat{};
  std::optional<std::string> color{};
  std::optional<std::string> avatar{};
  std::vector<GameId> library{};  // left out when empty
  friend bool operator==(const JoinParty&, const JoinParty&) = default;
};
struct LeaveParty {
  PlayerId player_id{};
  friend bool operator==(const LeaveParty&, const LeaveParty&) = default;
};
struct RenamePlayer {
  PlayerId player_id{};
  std::string name{};
  friend bool operator==(const RenamePlayer&, const RenamePlayer&) = default;
};
struct SetPlayerColor {
  PlayerId player_id{};
  std::string color{};
  friend bool operator==(const SetPlayerColor&, const SetPlayerColor&) = default;
};
struct SetPlayerAvatar {
  PlayerId player_id{};
  std::string avatar{};
  friend bool operator==(const SetPlayerAvatar&, const SetPlayerAvatar&) = default;
};
struct AssignSeat {
  SeatIndex seat = 0;
  SeatOccupant occupant{};
  friend bool operator==(const AssignSeat&, const AssignSeat&) = default;
};
struct SwapSeats {
  SeatIndex a = 0;
  SeatIndex b = 0;
  friend bool operator==(const SwapSeats&, const SwapSeats&) = default;
};
struct SetPlaylist {
  std::vector<PlaylistEntry> entries{};
  friend bool operator==(const SetPlaylist&, const SetPlaylist&) = default;
};
struct Next {
  friend bool operator==(const Next&, const Next&) = default;
};
struct PlayNext {
  GameId game{};
  friend bool operator==(const PlayNext&, const PlayNext&) = default;
};
struct Pause {
  friend bool operator==(const Pause&, const Pause&) = default;
};
struct Resume {
  friend bool operator==(const Resume&, const Resume&) = default;
};
struct OpenOverlay {
  friend bool operator==(const OpenOverlay&, const OpenOverlay&) = default;
};
struct CloseOverlay {
  friend bool operator==(const CloseOverlay&, const CloseOverlay&) = default;
};
struct Vote {
  PlayerId player_id{};
  VoteOption option = VoteOption::replay;
  friend bool operator==(const Vote&, const Vote&) = default;
};
struct SetSetting {
  std::optional<GameId> game{};
  std::string key{};
  SettingValue value{};
  friend bool operator==(const SetSetting&, const SetSetting&) = default;
};
struct Ready {
  SessionId session{};
  friend bool operator==(const Ready&, const Ready&) = default;
};
struct Finished {
  SessionId session{};
  friend bool operator==(const Finished&, const Finished&) = default;
};
struct Progress {
  SessionId session{};
  std::uint8_t percent = 0;
  std::optional<std::string> label{};
  friend bool operator==(const Progress&, const Progress&) = default;
};
struct RequestOverlay {
  friend bool operator==(const RequestOverlay&, const RequestOverlay&) = default;
};
struct RequestStart {
  friend bool operator==(const RequestStart&, const RequestStart&) = default;
};
struct DeclareSettings {
  std::vector<SettingSpec> settings{};
  friend bool operator==(const DeclareSettings&, const DeclareSettings&) = default;
};
}  // namespace client

using ClientMessage =
    std::variant<client::Hello, client::JoinParty, client::LeaveParty, client::RenamePlayer,
                 client::SetPlayerColor, client::SetPlayerAvatar, client::AssignSeat,
                 client::SwapSeats, client::SetPlaylist, client::Next, client::PlayNext,
                 client::Pause, client::Resume, client::OpenOverlay, client::CloseOverlay,
                 client::Vote, client::SetSetting, client::Ready, client::Finished,
                 client::Progress, client::RequestOverlay, client::RequestStart,
                 client::DeclareSettings>;

// The frame text of a client message: compact JSON, `type` first, fields in protocol order,
// UUIDs in lower case, non-ASCII text as UTF-8. Cannot fail.
std::string to_json(const ClientMessage& message);

// The `type` string of a message ("hello", "join_party", ...).
std::string_view message_type(const ClientMessage& message);

// Why a client frame was not read: what is wrong and where, or, when `unread_type` is set,
// the `type` of a message this decoder does not read (held in `message`).
struct ClientDecodeError {
  std::string message;
  bool unread_type = false;
};

// Reads one client frame, as a party host does. It reads the messages a host acts on: hello,
// join_party, leave_party, rename_player, set_player_color, set_player_avatar, set_playlist,
// next, play_next, pause, resume, open_overlay, close_overlay, vote and set_setting; any
// other `type` is an
// `unread_type`. Key order is free and unknown keys are ignored; a repeated known key, a
// missing required field or a value of the wrong type or range is refused.
std::expected<ClientMessage, ClientDecodeError> decode_client_message(std::string_view text);

// What the daemon sends. Every field is required.
namespace server {
struct Welcome {
  std::uint32_t protocol_version = 0;
  PartySnapshot party{};
  friend bool operator==(const Welcome&, const Welcome&) = default;
};
struct PartyState {
  PartySnapshot party{};
  friend bool operator==(const PartyState&, const PartyState&) = default;
};
struct Prepare {
  SessionId session{};
  GameId game{};
  std::vector<Seat> seats{};
  std::vector<Player> players{};
  friend bool operator==(const Prepare&, const Prepare&) = default;
};
struct Start {
  SessionId session{};
  friend bool operator==(const Start&, const Start&) = default;
};
struct Pause {
  SessionId session{};
  friend bool operator==(const Pause&, const Pause&) = default;
};
struct Resume {
  SessionId session{};
  friend bool operator==(const Resume&, const Resume&) = default;
};
struct Dispose {
  SessionId session{};
  friend bool operator==(const Dispose&, const Dispose&) = default;
};
struct SettingChanged {
  GameId game{};
  std::string key{};
  SettingValue value{};
  friend bool operator==(const SettingChanged&, const SettingChanged&) = default;
};
struct LobbyFocus {
  bool active = false;
  friend bool operator==(const LobbyFocus&, const LobbyFocus&) = default;
};
struct Error {
  std::string message{};
  friend bool operator==(const Error&, const Error&) = default;
};
}  // namespace server

using ServerMessage = std::variant<server::Welcome, server::PartyState, server::Prepare,
                                   server::Start, server::Pause, server::Resume, server::Dispose,
                                   server::SettingChanged, server::LobbyFocus, server::Error>;

std::string_view message_type(const ServerMessage& message);

// The frame text of a daemon message, written as `to_json(ClientMessage)` writes: compact,
// `type` first, fields in protocol order. Empty optional fields are left out, and so is the
// party's `settings` list while it is empty. Cannot fail.
std::string to_json(const ServerMessage& message);

// A party snapshot alone, written as it is inside "welcome" and "party_state". Cannot fail.
std::string to_json(const PartySnapshot& party);

// A setting's value as every reader takes it: a JSON boolean, else an integer in the signed
// 64-bit range, else a string; anything else is refused at the value with "data did not match
// any variant of untagged enum SettingValue".
std::optional<SettingValue> read_setting_value(json::Reader& reader, const json::Value& value);

// What is wrong with a frame and where ("missing field `name` at line 1, column 40").
using DecodeError = json::Error;

// Reads one daemon frame. The `type` key may stand anywhere in the object; a missing,
// repeated or unknown `type` is an error, as is a repeated field, a missing required field, a
// value of the wrong type or out of range, invalid JSON or text after the object. Unknown
// keys are ignored at every level. On error no part of the message is returned.
std::expected<ServerMessage, DecodeError> decode_server_message(std::string_view text);

}  // namespace tovaro::protocol
