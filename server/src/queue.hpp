#pragma once
// The party's queue and its games' settings as phones and the host edit them: pure rules,
// applied by the party watch (which owns the newest list) and checked by the queue routes.
//
// The queue is the playlist's waiting entries: those after `current`, all of them when nothing
// is current. Entries before `current`, and `current` itself, are never touched by an edit.
// The daemon replaces the whole list on "set_playlist", so an edit yields the whole new list.
//
// Credits say who added each waiting entry and who last changed each setting (player ids,
// in memory only). An entry's credit goes when the entry leaves the queue; a setting's when
// its game neither waits nor plays. Phones get them as the "credits" event, beside the party:
//   {"queue_added_by": {"<game>": "<player id>", ...},
//    "settings_changed_by": {"<game>": {"<key>": "<player id>", ...}, ...}}

#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "http.hpp"
#include "tovaro/json/json.hpp"
#include "tovaro/protocol/party.hpp"
#include "tovaro/protocol/types.hpp"

namespace tovaro::server {

// Entries waiting at once, and entries one guest may have waiting.
inline constexpr std::size_t max_queue_entries = 20;
inline constexpr std::size_t max_queue_entries_per_guest = 3;

inline constexpr std::string_view not_in_library_text = "This game is not in the party's library.";
inline constexpr std::string_view already_queued_text = "Already in the queue.";
inline constexpr std::string_view queue_full_text = "The queue is full.";
inline constexpr std::string_view guest_queue_full_text = "You have 3 games waiting already.";
inline constexpr std::string_view not_waiting_text = "This game is not waiting in the queue.";
inline constexpr std::string_view not_the_adder_text =
    "Only the guest who added it can take it out.";
inline constexpr std::string_view first_already_text = "It is first in the queue already.";
inline constexpr std::string_view last_already_text = "It is last in the queue already.";
inline constexpr std::string_view no_settings_text = "This game declares no settings.";

// A refused edit or setting: the status and the plain text the phone shows.
struct Refusal {
  http::status status;
  std::string text;
  friend bool operator==(const Refusal&, const Refusal&) = default;
};

using protocol::first_waiting;
using protocol::waiting_entries;

struct QueueCredits {
  std::map<protocol::GameId, protocol::PlayerId> added_by;
  std::map<protocol::GameId, std::map<std::string, protocol::PlayerId>> settings_changed_by;
  friend bool operator==(const QueueCredits&, const QueueCredits&) = default;
};

// A guest adds `game` at the end of the queue.
struct AddToQueue {
  protocol::GameId game;
  protocol::PlayerId by;
};
// A waiting entry goes: by the guest who added it, or by the host (`by` empty).
struct TakeOutOfQueue {
  protocol::GameId game;
  std::optional<protocol::PlayerId> by;
};
// The host moves a waiting entry one place towards the head (`up`) or the end.
struct MoveInQueue {
  protocol::GameId game;
  bool up = true;
};
using QueueEdit = std::variant<AddToQueue, TakeOutOfQueue, MoveInQueue>;

// The whole list `edit` makes of `playlist`, titles from `library`; or why it is refused.
std::expected<std::vector<protocol::PlaylistEntry>, Refusal> apply_queue_edit(
    const protocol::PlaylistSnapshot& playlist, const std::vector<protocol::GameMeta>& library,
    const QueueCredits& credits, const QueueEdit& edit);

// The credits once `edit` has been made.
void credit_queue_edit(QueueCredits& credits, const QueueEdit& edit);

// Forgets the credits of entries no longer among `waiting`, and of settings whose game is
// neither waiting nor `playing`.
void forget_departed(QueueCredits& credits, std::span<const protocol::PlaylistEntry> waiting,
                     const std::optional<protocol::GameId>& playing);

// A guest's change of one setting.
struct SettingChange {
  protocol::GameId game;
  std::string key;
  protocol::SettingValue value;
  friend bool operator==(const SettingChange&, const SettingChange&) = default;
};

// Why `change` does not fit what its game declares in `settings` (404 for a game that
// declares none, 422 with the reason for an undeclared key or a value of the wrong kind or
// out of bounds); none when it fits.
std::optional<Refusal> check_setting(const std::vector<protocol::GameSettings>& settings,
                                     const SettingChange& change);

// The SSE "credits" event.
std::string credits_event(const QueueCredits& credits);

// Request bodies. The queue's: {"game": "<id>"}. The settings': {"game", "key", "value"},
// the value a boolean, an integer or a string. The host's move: {"direction": "up"|"down"}.
std::expected<protocol::GameId, json::Error> read_queue_request(const json::Value& value);
std::expected<SettingChange, json::Error> read_setting_request(const json::Value& value);
std::expected<bool, json::Error> read_move_request(const json::Value& value);

}  // namespace tovaro::server
