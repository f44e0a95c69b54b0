/*
 * Checks edits of the party's queue and changes to its games' settings against a snapshot passed
 * in, and builds the new list or the reason for refusal without touching its inputs. An edit goes
 * in two steps: `apply_queue_edit` yields the new list, and `credit_queue_edit` then records who
 * is behind it, so a refused edit must not reach the second step. The rules read those credits
 * back, to limit how much one guest may add and to decide who may take an entry out.
 * `forget_departed` therefore has to run as entries leave the queue, or the limits count games
 * that are gone. The rest turns request bodies into edits and changes, and credits into event
 * text.
 */
#include "queue.hpp"

#include <algorithm>
#include <array>

#include "request_record.hpp"
#include "tovaro/protocol/messages.hpp"

namespace tovaro::server {

namespace {

using protocol::GameId;
using protocol::PlayerId;
using protocol::PlaylistEntry;
using protocol::PlaylistSnapshot;

Refusal refusal(http::status status, std::string_view text) {
  return Refusal{status, std::string(text)};
}

using Entries = std::vector<PlaylistEntry>;
using EditResult = std::expected<Entries, Refusal>;

// Visitor over `QueueEdit`. It borrows the playlist, library and credits, so it must not outlive
// the call that builds it. Each rule makes its checks first and then alters a copy, so a refusal
// leaves nothing half done.
struct EditRules {
  const PlaylistSnapshot& playlist;
  const std::vector<protocol::GameMeta>& library;
  const QueueCredits& credits;

  std::size_t head() const { return first_waiting(playlist); }
  // The index of `game` among the waiting entries of the list, or none.
  std::optional<std::size_t> waiting_at(const GameId& game) const {
    const auto& entries = playlist.entries;
    // The search starts at the head, so a game that is playing or has been played can be queued
    // again. The index returned still counts from the start of the whole list: with two entries
    // before the queue, the first waiting one is 2, not 0.
    auto it = std::ranges::find(entries.begin() + static_cast<std::ptrdiff_t>(head()),
                                entries.end(), game, &PlaylistEntry::game);
    if (it == entries.end()) return std::nullopt;
    return static_cast<std::size_t>(it - entries.begin());
  }

  EditResult operator()(const AddToQueue& add) const {
    auto meta = std::ranges::find(library, add.game, &protocol::GameMeta::id);
    if (meta == library.end())
      return std::unexpected(refusal(http::status::not_found, not_in_library_text));
    if (waiting_at(add.game))
      return std::unexpected(refusal(http::status::conflict, already_queued_text));
    if (playlist.entries.size() - head() >= max_queue_entries) {
      return std::unexpected(refusal(http::status::conflict, queue_full_text));
    }
    // This counts credits, not entries: a waiting entry without a credit counts towards nobody,
    // and a stale credit would still use up one of the guest's places.
    const auto mine =
        std::ranges::count(credits.added_by, add.by, &std::pair<const GameId, PlayerId>::second);
    if (static_cast<std::size_t>(mine) >= max_queue_entries_per_guest) {
      return std::unexpected(refusal(http::status::conflict, guest_queue_full_text));
    }
    Entries entries = playlist.entries;
    // The title comes from the library, since the edit carries just the id.
    entries.push_back({meta->id, meta->title});
    return entries;
  }

  EditResult operator()(const TakeOutOfQueue& take) const {
    auto at = waiting_at(take.game);
    if (!at) return std::unexpected(refusal(http::status::not_found, not_waiting_text));
    // Without `by` the adder check is skipped, which is how the host may take out any waiting
    // entry. A guest is also refused when the entry has no credit at all.
    if (take.by) {
      auto adder = credits.added_by.find(take.game);
      if (adder == credits.added_by.end() || adder->second != *take.by) {
        return std::unexpected(refusal(http::status::forbidden, not_the_adder_text));
      }
    }
    Entries entries = playlist.entries;
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(*at));
    return entries;
  }

  EditResult operator()(const MoveInQueue& move) const {
    auto at = waiting_at(move.game);
    if (!at) return std::unexpected(refusal(http::status::not_found, not_waiting_text));
    // The place before the head belongs to an entry that is not waiting, so a swap there would
    // disturb it. With the head at 0, `*at - 1` below would also wrap around.
    if (move.up && *at == head())
      return std::unexpected(refusal(http::status::conflict, first_already_text));
    if (!move.up && *at + 1 == playlist.entries.size()) {
      return std::unexpected(refusal(http::status::conflict, last_already_text));
    }
    Entries entries = playlist.entries;
    // For example, in A, B, C, D with the head at 1, moving C up swaps indexes 2 and 1 and gives
    // A, C, B, D.
    const std::size_t other = move.up ? *at - 1 : *at + 1;
    std::swap(entries[*at], entries[other]);
    return entries;
  }
};

// What is wrong with a value for one declared setting, or nothing when it fits.
struct SettingFit {
  // The declared kind picks the overload, which then looks at the type the value really holds.
  // Both members are borrowed for the length of one check.
  const protocol::SettingSpec& declared;
  const protocol::SettingValue& value;

  std::optional<std::string> operator()(const protocol::ToggleSetting&) const {
    if (std::holds_alternative<bool>(value)) return std::nullopt;
    return declared.label + " is a switch: it takes true or false.";
  }
  std::optional<std::string> operator()(const protocol::NumberSetting& number) const {
    const auto* given = std::get_if<std::int64_t>(&value);
    if (!given) {
      return declared.label + " takes a whole number from " + std::to_string(number.min) + " to " +
             std::to_string(number.max) + ".";
    }
    // Both bounds are inclusive: with 1 to 10 declared, 1 and 10 fit while 0 and 11 are refused.
    if (*given < number.min)
      return declared.label + " is at least " + std::to_string(number.min) + ".";
    if (*given > number.max)
      return declared.label + " is at most " + std::to_string(number.max) + ".";
    return std::nullopt;
  }
  std::optional<std::string> operator()(const protocol::ChoiceSetting& choice) const {
    const auto* given = std::get_if<std::string>(&value);
    // A value that is not a string and a string that is not an option end in the same message,
    // which lists the options. The match is exact, so case counts.
    if (given && std::ranges::find(choice.options, *given) != choice.options.end()) {
      return std::nullopt;
    }
    std::string options;
    for (const std::string& option : choice.options) {
      if (!options.empty()) options += ", ";
      options += option;
    }
    return declared.label + " is one of: " + options + ".";
  }
};

}  // namespace

std::expected<std::vector<PlaylistEntry>, Refusal> apply_queue_edit(
    const PlaylistSnapshot& playlist, const std::vector<protocol::GameMeta>& library,
    const QueueCredits& credits, const QueueEdit& edit) {
  return std::visit(EditRules{playlist, library, credits}, edit);
}

// A move changes no credit, since credits are keyed by game and not by place. An add overwrites a
// credit left from an earlier turn of the same game.
void credit_queue_edit(QueueCredits& credits, const QueueEdit& edit) {
  if (const auto* add = std::get_if<AddToQueue>(&edit)) {
    credits.added_by.insert_or_assign(add->game, add->by);
  } else if (const auto* take = std::get_if<TakeOutOfQueue>(&edit)) {
    credits.added_by.erase(take->game);
  }
}

void forget_departed(QueueCredits& credits, std::span<const PlaylistEntry> waiting,
                     const std::optional<GameId>& playing) {
  auto is_waiting = [&waiting](const GameId& game) {
    return std::ranges::find(waiting, game, &PlaylistEntry::game) != waiting.end();
  };
  std::erase_if(credits.added_by, [&](const auto& credit) { return !is_waiting(credit.first); });
  // Settings credits outlast the adder's credit: a game that starts playing loses the latter but
  // keeps these. An empty `playing` equals no game, so then just the waiting games keep theirs.
  std::erase_if(credits.settings_changed_by, [&](const auto& credit) {
    return !is_waiting(credit.first) && credit.first != playing;
  });
}

std::optional<Refusal> check_setting(const std::vector<protocol::GameSettings>& settings,
                                     const SettingChange& change) {
  auto game = std::ranges::find(settings, change.game, &protocol::GameSettings::game);
  // A game missing from the list and one listed with no specs get the same answer.
  if (game == settings.end() || game->specs.empty()) {
    return refusal(http::status::not_found, no_settings_text);
  }
  auto declared = std::ranges::find(game->specs, change.key, &protocol::SettingSpec::key);
  if (declared == game->specs.end()) {
    return Refusal{http::status::unprocessable_entity,
                   "This game has no setting " + json::quoted(change.key) + "."};
  }
  if (auto misfit = std::visit(SettingFit{*declared, change.value}, declared->kind)) {
    return Refusal{http::status::unprocessable_entity, std::move(*misfit)};
  }
  return std::nullopt;
}

// The nested writers all append to the one `body`, so an inner object must be closed before the
// outer one writes its next key. The maps iterate in key order, so equal credits give identical
// text.
std::string credits_event(const QueueCredits& credits) {
  std::string body;
  json::ObjectWriter top(body);
  top.open().key("queue_added_by");
  {
    json::ObjectWriter added(body);
    added.open();
    for (const auto& [game, player] : credits.added_by) {
      added.key(game.text()).string(player.to_string());
    }
    added.close();
  }
  top.key("settings_changed_by");
  {
    json::ObjectWriter games(body);
    games.open();
    for (const auto& [game, keys] : credits.settings_changed_by) {
      games.key(game.text());
      json::ObjectWriter changed(body);
      changed.open();
      for (const auto& [key, player] : keys) changed.key(key).string(player.to_string());
      changed.close();
    }
    games.close();
  }
  top.close();
  return "event: credits\ndata: " + body + "\n\n";
}

std::expected<GameId, json::Error> read_queue_request(const json::Value& value) {
  auto game = read_text_record(value, "game");
  if (!game) return std::unexpected(game.error());
  return GameId(std::move(*game));
}

std::expected<SettingChange, json::Error> read_setting_request(const json::Value& value) {
  static constexpr std::array<std::string_view, 3> keys{"game", "key", "value"};
  json::Reader reader(request_wording);
  json::Record record(reader, value, request_fields(keys));
  auto game = record.text("game");
  auto key = record.text("key");
  std::optional<protocol::SettingValue> setting;
  if (const json::Value* given = record.required("value")) {
    setting = protocol::read_setting_value(reader, *given);
  }
  // One check covers all three fields, and the dereferences below rely on it.
  if (!reader.ok()) return std::unexpected(*reader.error());
  return SettingChange{GameId(std::move(*game)), std::move(*key), std::move(*setting)};
}

std::expected<bool, json::Error> read_move_request(const json::Value& value) {
  static constexpr std::array<std::string_view, 1> keys{"direction"};
  static constexpr std::array<std::string_view, 2> directions{"up", "down"};
  json::Reader reader(request_wording);
  json::Record record(reader, value, request_fields(keys));
  // The name is read as its index in `directions`, so "up" is 0 and gives true, and "down" is 1
  // and gives false. Reordering that array would reverse the moves. The fallback 0 merely keeps
  // the expression defined when nothing was read.
  auto direction = record.name<std::size_t>("direction", directions, "direction");
  return reader.result(direction.value_or(0) == 0);
}

}  // namespace tovaro::server
