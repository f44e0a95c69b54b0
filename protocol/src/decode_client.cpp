#include <array>
#include <optional>
#include <tovaro/protocol/messages.hpp>
#include <vector>

namespace tovaro::protocol {

namespace {

using json::ObjectReader;
using json::Value;

// Field readers: each records the first problem in the reader and returns nothing then.
class Fields {
 public:
  Fields(const Value& object, std::span<const std::string_view> keys)
      : reader_(object, keys, false) {
    reader_.required("type");  // refuses a repeated `type`
  }

  std::optional<std::string> text(std::string_view key, bool required) {
    const Value* value = required ? reader_.required(key) : reader_.optional(key);
    if (!value) return std::nullopt;
    if (!value->is_string()) return wrong(*value, key, "a string");
    return value->as_string();
  }

  std::optional<PlayerId> player_id(std::string_view key) {
    auto value = text(key, true);
    if (!value) return std::nullopt;
    if (auto id = PlayerId::parse(*value)) return id;
    reader_.fail("invalid UUID in `" + std::string(key) + "`", reader_position(key));
    return std::nullopt;
  }

  std::optional<SeatIndex> seat(std::string_view key) {
    const Value* value = reader_.optional(key);
    if (!value) return std::nullopt;
    auto number = value->as_u8();
    if (!number) return wrong(*value, key, "an integer from 0 to 255");
    return *number;
  }

  std::vector<GameId> games(std::string_view key) {
    std::vector<GameId> out;
    const Value* value = reader_.present(key);
    if (!value) return out;
    if (!value->is_array()) return wrong_list(*value, key);
    for (const Value& item : value->items()) {
      if (!item.is_string()) return wrong_list(item, key);
      out.emplace_back(item.as_string());
    }
    return out;
  }

  std::optional<VoteOption> option(std::string_view key) {
    auto value = text(key, true);
    if (!value) return std::nullopt;
    for (auto candidate :
         {VoteOption::replay, VoteOption::skip, VoteOption::next_game, VoteOption::quit}) {
      if (wire_name(candidate) == *value) return candidate;
    }
    reader_.fail("unknown vote option `" + *value + "`", reader_position(key));
    return std::nullopt;
  }

  std::optional<Role> role(std::string_view key) {
    auto value = text(key, true);
    if (!value) return std::nullopt;
    if (*value == "overlay") return Role::overlay;
    if (*value == "game") return Role::game;
    reader_.fail("unknown role `" + *value + "`", reader_position(key));
    return std::nullopt;
  }

  std::expected<ClientMessage, ClientDecodeError> finish(ClientMessage message) const {
    if (reader_.error()) return std::unexpected(ClientDecodeError{reader_.error()->message()});
    return message;
  }

 private:
  json::Position reader_position(std::string_view key) {
    const Value* value = reader_.optional(key);
    return value ? value->position() : json::Position{};
  }
  std::nullopt_t wrong(const Value& value, std::string_view key, std::string_view expected) {
    reader_.fail("invalid type for `" + std::string(key) +
                     "`: " + std::string(json::describe(value.kind())) + ", expected " +
                     std::string(expected),
                 value.position());
    return std::nullopt;
  }
  std::vector<GameId> wrong_list(const Value& value, std::string_view key) {
    wrong(value, key, "a list of game ids");
    return {};
  }

  ObjectReader reader_;
};

template <std::size_t N>
Fields fields_of(const Value& object, const std::array<std::string_view, N>& keys) {
  return Fields(object, std::span<const std::string_view>(keys));
}

std::expected<ClientMessage, ClientDecodeError> read_variant(const Value& object,
                                                             std::string_view type) {
  if (type == "hello") {
    static constexpr std::array<std::string_view, 4> keys{"type", "role", "game", "token"};
    auto f = fields_of(object, keys);
    client::Hello hello;
    if (auto role = f.role("role")) hello.role = *role;
    if (auto game = f.text("game", false)) hello.game = GameId(*game);
    hello.token = f.text("token", false);
    return f.finish(hello);
  }
  if (type == "join_party") {
    static constexpr std::array<std::string_view, 6> keys{"type",  "name",   "seat",
                                                          "color", "avatar", "library"};
    auto f = fields_of(object, keys);
    client::JoinParty join;
    join.name = f.text("name", true).value_or("");
    join.seat = f.seat("seat");
    join.color = f.text("color", false);
    join.avatar = f.text("avatar", false);
    join.library = f.games("library");
    return f.finish(join);
  }
  if (type == "leave_party") {
    static constexpr std::array<std::string_view, 2> keys{"type", "player_id"};
    auto f = fields_of(object, keys);
    return f.finish(client::LeaveParty{f.player_id("player_id").value_or(PlayerId{})});
  }
  if (type == "rename_player" || type == "set_player_color" || type == "set_player_avatar") {
    std::string_view field = type == "rename_player"      ? "name"
                             : type == "set_player_color" ? "color"
                                                          : "avatar";
    const std::array<std::string_view, 3> keys{"type", "player_id", field};
    auto f = fields_of(object, keys);
    PlayerId id = f.player_id("player_id").value_or(PlayerId{});
    std::string value = f.text(field, true).value_or("");
    if (type == "rename_player") return f.finish(client::RenamePlayer{id, value});
    if (type == "set_player_color") return f.finish(client::SetPlayerColor{id, value});
    return f.finish(client::SetPlayerAvatar{id, value});
  }
  if (type == "play_next") {
    static constexpr std::array<std::string_view, 2> keys{"type", "game"};
    auto f = fields_of(object, keys);
    return f.finish(client::PlayNext{GameId(f.text("game", true).value_or(""))});
  }
  if (type == "vote") {
    static constexpr std::array<std::string_view, 3> keys{"type", "player_id", "option"};
    auto f = fields_of(object, keys);
    client::Vote vote;
    vote.player_id = f.player_id("player_id").value_or(PlayerId{});
    vote.option = f.option("option").value_or(VoteOption::replay);
    return f.finish(vote);
  }
  static constexpr std::array<std::string_view, 1> type_only{"type"};
  auto f = fields_of(object, type_only);
  if (type == "next") return f.finish(client::Next{});
  if (type == "pause") return f.finish(client::Pause{});
  if (type == "resume") return f.finish(client::Resume{});
  if (type == "open_overlay") return f.finish(client::OpenOverlay{});
  if (type == "close_overlay") return f.finish(client::CloseOverlay{});
  return std::unexpected(ClientDecodeError{std::string(type), true});
}

}  // namespace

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
