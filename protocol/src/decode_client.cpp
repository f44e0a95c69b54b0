/*
 * Turns a JSON message from a client into a `ClientMessage`. `decode_client_message` parses the
 * text and makes sure it is an object with a string `type`; `read_variant` then compares that
 * string with the known names and reads the fields of the one that matches. Field failures collect
 * in a single `Reader` with its own wording, and the `finish` step turns them into an error. A
 * type that matches no name gets a specially marked error.
 */
#include <array>
#include <optional>
#include <tovaro/json/record.hpp>
#include <tovaro/protocol/messages.hpp>
#include <tovaro/protocol/party.hpp>
#include <vector>

#include "names.hpp"

namespace tovaro::protocol {

namespace {

using json::Presence;
using json::Value;

// The dev daemon's wording names the field and puts what was found first.
constexpr json::Wording client_wording{
    .wrong_type =
        [](std::string_view path, std::string_view expected, json::Kind found) {
          // `path` is the field's name as passed to the record, or "entries" for items of a
          // playlist.
          return "invalid type for `" + std::string(path) +
                 "`: " + std::string(json::describe(found)) + ", expected " + std::string(expected);
        },
    .out_of_range = nullptr,
    .unknown_name =
        [](std::string_view, std::string_view noun, std::string_view written,
           std::span<const std::string_view>) {
          // The noun comes from the call that reads the name: a vote for "dance" gives "unknown
          // vote option `dance`".
          return "unknown " + std::string(noun) + " `" + std::string(written) + "`";
        },
    .bad_uuid = [](std::string_view path,
                   std::string_view) { return "invalid UUID in `" + std::string(path) + "`"; },
};

constexpr json::ListWords game_list{"a list of game ids", "a list of game ids"};
constexpr std::string_view seat_number = "an integer from 0 to 255";

std::expected<ClientMessage, ClientDecodeError> read_variant(const Value& object,
                                                             std::string_view type) {
  json::Reader reader(client_wording);
  // The record keeps a view of the keys and shares `reader`, so each key array must live as long
  // as the record made from it.
  auto fields = [&](std::span<const std::string_view> keys) {
    return json::Record(reader, object, json::Fields{keys});
  };
  // Branches that read fields must return through here. They fill failed fields with placeholders,
  // and without this check a vote with a bad option would come out as a vote for `replay`.
  auto finish = [&](ClientMessage message) -> std::expected<ClientMessage, ClientDecodeError> {
    if (reader.error()) return std::unexpected(ClientDecodeError{reader.error()->message()});
    return message;
  };
  auto player_id = [](json::Record& f) { return PlayerId(f.uuid("player_id").value_or(Uuid{})); };

  if (type == "hello") {
    static constexpr std::array<std::string_view, 4> keys{"type", "role", "game", "token"};
    auto f = fields(keys);
    client::Hello hello;
    // Assigned only when the name was read, so a failure leaves the role that `Hello` starts with.
    if (auto role = f.name<Role>("role", detail::role_names, "role")) hello.role = *role;
    if (auto game = f.text("game", Presence::optional)) hello.game = GameId(*game);
    hello.token = f.text("token", Presence::optional);
    return finish(hello);
  }
  if (type == "join_party") {
    static constexpr std::array<std::string_view, 6> keys{"type",  "name",   "seat",
                                                          "color", "avatar", "library"};
    auto f = fields(keys);
    client::JoinParty join;
    join.name = f.text("name").value_or("");
    join.seat = f.number<SeatIndex>("seat", seat_number, Presence::optional);
    join.color = f.text("color", Presence::optional);
    join.avatar = f.text("avatar", Presence::optional);
    // Builds the ids in place from the moved texts, as `GameId` has no implicit conversion from a
    // string. Without a list, the library stays empty.
    if (auto library = f.texts("library", Presence::defaulted, game_list))
      for (std::string& id : *library) join.library.emplace_back(std::move(id));
    return finish(join);
  }
  if (type == "leave_party") {
    static constexpr std::array<std::string_view, 2> keys{"type", "player_id"};
    auto f = fields(keys);
    return finish(client::LeaveParty{player_id(f)});
  }
  if (type == "rename_player" || type == "set_player_color" || type == "set_player_avatar") {
    // The three messages differ only in the name of their text field, so "set_player_color" reads
    // `type`, `player_id` and `color`.
    std::string_view field = type == "rename_player"      ? "name"
                             : type == "set_player_color" ? "color"
                                                          : "avatar";
    // Not static, unlike the other key lists, because the third key changes from call to call. It
    // must stay in the same block as `f`.
    const std::array<std::string_view, 3> keys{"type", "player_id", field};
    auto f = fields(keys);
    PlayerId id = player_id(f);
    // Any text is accepted; the form of a color or an avatar is not checked here.
    std::string value = f.text(field).value_or("");
    if (type == "rename_player") return finish(client::RenamePlayer{id, value});
    if (type == "set_player_color") return finish(client::SetPlayerColor{id, value});
    return finish(client::SetPlayerAvatar{id, value});
  }
  if (type == "play_next") {
    static constexpr std::array<std::string_view, 2> keys{"type", "game"};
    auto f = fields(keys);
    return finish(client::PlayNext{GameId(f.text("game").value_or(""))});
  }
  if (type == "vote") {
    static constexpr std::array<std::string_view, 3> keys{"type", "player_id", "option"};
    auto f = fields(keys);
    client::Vote vote;
    vote.player_id = player_id(f);
    vote.option =
        f.name<VoteOption>("option", vote_option_names, "vote option").value_or(VoteOption::replay);
    return finish(vote);
  }
  if (type == "set_playlist") {
    static constexpr std::array<std::string_view, 2> keys{"type", "entries"};
    static constexpr std::array<std::string_view, 2> entry_keys{"game", "title"};
    auto f = fields(keys);
    client::SetPlaylist set;
    const Value* entries = f.required("entries");
    // Records the failure that makes the next test skip the loop, so `items` is not called on
    // something that isn't an array.
    if (entries && !entries->is_array()) reader.wrong_type(*entries, "entries", "an array");
    if (entries && reader.ok()) {
      for (const Value& item : entries->items()) {
        json::Record e(reader, item, json::Fields{entry_keys}, "entries");
        auto game = e.text("game");
        auto title = e.text("title");
        // Must come before the dereferences below: after a failure `game` or `title` may be empty.
        if (!reader.ok()) break;
        set.entries.push_back({GameId(std::move(*game)), std::move(*title)});
      }
    }
    return finish(std::move(set));
  }
  if (type == "set_setting") {
    static constexpr std::array<std::string_view, 4> keys{"type", "game", "key", "value"};
    auto f = fields(keys);
    client::SetSetting set;
    // The game may be left out, while `key` and `value` are required; without it `set.game` keeps
    // its initial value.
    if (auto game = f.text("game", Presence::optional)) set.game = GameId(std::move(*game));
    set.key = f.text("key").value_or("");
    if (const Value* value = f.required("value")) {
      set.value = read_setting_value(reader, *value).value_or(false);
    }
    return finish(std::move(set));
  }
  // The remaining known messages have no fields of their own. The record is built only for the
  // checks it makes on the object; what it refuses stays in `reader`, where `finish` finds it.
  static constexpr std::array<std::string_view, 1> type_only{"type"};
  fields(type_only);
  if (type == "next") return finish(client::Next{});
  if (type == "pause") return finish(client::Pause{});
  if (type == "resume") return finish(client::Resume{});
  if (type == "open_overlay") return finish(client::OpenOverlay{});
  if (type == "close_overlay") return finish(client::CloseOverlay{});
  // Carries the bare type name instead of a sentence, and `true` marks the type as unknown, which
  // no other error here does. It bypasses `finish`, so an unknown type is reported even if the
  // record above has failed.
  return std::unexpected(ClientDecodeError{std::string(type), true});
}

}  // namespace

// The checks build on each other: `find` needs an object and `as_string` needs a string. These
// early errors are worded here because no reader exists yet.
std::expected<ClientMessage, ClientDecodeError> decode_client_message(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return std::unexpected(ClientDecodeError{parsed.error().message()});
  if (!parsed->is_object())
    return std::unexpected(ClientDecodeError{"a message must be an object"});
  const Value* type = parsed->find("type");
  if (!type) return std::unexpected(ClientDecodeError{"missing field `type`"});
  if (!type->is_string()) return std::unexpected(ClientDecodeError{"`type` must be a string"});
  return read_variant(*parsed, type->as_string());
}

}  // namespace tovaro::protocol
