#include <array>
#include <limits>
#include <map>
#include <tovaro/json/record.hpp>
#include <tovaro/protocol/messages.hpp>
#include <tovaro/protocol/party.hpp>

#include "names.hpp"

namespace tovaro::protocol {
namespace {

using json::Presence;
using json::Reader;
using json::Record;
using json::Value;

using detail::install_names;
using detail::occupant_names;
using detail::phase_names;
using detail::setting_kind_names;

// Every reader below records the first failure in the `Reader` and from then on reads
// nothing; what it returns after a failure is never used. The daemon's texts use the default
// wording, which names no path, so records are read without one.

Record record(Reader& r, const Value& v, std::span<const std::string_view> keys) {
  // `Fields` only views the key list, so the array must outlive the record; the callers keep
  // theirs `static constexpr`.
  return Record(r, v, json::Fields{keys});
}

// Has the (Reader, Value) shape that `list` and `map` expect of an item reader, so it serves
// directly for string arrays and for the values of `env`.
std::string text(Reader& r, const Value& v) {
  return r.text(v, {}).value_or(std::string{});
}

GameId game_id(Reader& r, const Value& v) {
  return GameId(text(r, v));
}

// The counterpart of `game_id` for a named field of a record. The empty id is returned only once
// the failure is in the reader.
GameId required_game(Record& f, std::string_view key) {
  return GameId(f.text(key).value_or(std::string{}));
}

constexpr std::string_view u8_range = "an integer from 0 to 255";

// Missing or null gives nothing, which stays distinct from a written 0.
std::optional<std::uint8_t> optional_u8(Record& f, std::string_view key) {
  return f.number<std::uint8_t>(key, u8_range, Presence::optional);
}

Uuid uuid(Record& f, std::string_view key) {
  return f.uuid(key).value_or(Uuid{});
}

// Takes a pointer so that the caller's lookup decides what absence means: with `f.present` a
// missing field is simply false, while with `f.required` the lookup has already recorded the
// failure.
bool boolean(Reader& r, const Value* v) {
  return v && r.boolean(*v, {}).value_or(false);
}

// The lookup returns null when the field can't be had, so the pointer is tested before it is
// dereferenced; the 0 is then discarded with the rest of the message.
std::int64_t i64(Record& f, std::string_view key) {
  const Value* v = f.required(key);
  return v ? f.reader().signed_integer(*v, {}, "a signed 64-bit integer").value_or(0) : 0;
}

// The items of an array read by `item`; nothing when `v` is null (a missing field).
template <class Item>
auto list(Reader& r, const Value* v, Item item) {
  // The element type is whatever `item` returns, so `list(r, v, seat)` gives a `std::vector<Seat>`
  // without naming it.
  std::vector<std::invoke_result_t<Item&, Reader&, const Value&>> out;
  // A null `v` is not a failure here. The `ok` test keeps a list that follows an earlier failure
  // from being walked at all.
  if (!v || !r.ok()) return out;
  if (!v->is_array()) {
    r.wrong_type(*v, {}, "an array");
    return out;
  }
  out.reserve(v->items().size());
  for (const Value& element : v->items()) {
    out.push_back(item(r, element));
    // Stops at the first bad element. The placeholder just pushed stays in `out`, which does no
    // harm because a failed message is never handed out.
    if (!r.ok()) break;
  }
  return out;
}

// An object read as a map; a key given twice is refused.
template <class Item>
auto map(Reader& r, const Value* v, Item item) {
  std::map<std::string, std::invoke_result_t<Item&, Reader&, const Value&>> out;
  if (!v || !r.ok()) return out;
  if (!v->is_object()) {
    r.wrong_type(*v, {}, "an object");
    return out;
  }
  for (const json::Member& member : v->members()) {
    // Inserts an empty value first, so one lookup both detects a repeated key and gives the slot
    // to fill. For {"A":"1","A":"2"} the second "A" is not inserted and the failure points at that
    // second key, before its value is read.
    auto [at, inserted] = out.try_emplace(member.key);
    if (!inserted) {
      r.fail("duplicate key " + json::quoted(member.key), member.key_position);
      break;
    }
    at->second = item(r, member.value);
    if (!r.ok()) break;
  }
  return out;
}

// Reads a nested value that may be absent. After `f.optional` the empty result is kept as the
// field's value; after `f.required` callers add `value_or`, since an empty result then means a
// failure is already recorded. A failure inside `item` still gives a filled optional, so test the
// reader and not the result.
template <class Item>
auto maybe(Reader& r, const Value* v, Item item)
    -> std::optional<std::invoke_result_t<Item&, Reader&, const Value&>> {
  if (!v || !r.ok()) return std::nullopt;
  return item(r, *v);
}

// Adapts `read_setting_value` to the item shape used by `map`; the `false` is a placeholder for a
// failed read.
SettingValue setting_value(Reader& r, const Value& v) {
  return read_setting_value(r, v).value_or(false);
}

// Fields are read in the order written, and the reader keeps the first failure, so with a bad `id`
// and a bad `name` the one reported is `id`. Reordering these lines changes the error text, as it
// does in the other record readers.
Player player(Reader& r, const Value& v) {
  static constexpr std::array<std::string_view, 5> keys = {"id", "name", "color", "avatar",
                                                           "library"};
  Record f = record(r, v, keys);
  Player p;
  p.id = PlayerId(uuid(f, "id"));
  p.name = f.text("name").value_or(std::string{});
  p.color = f.text("color", Presence::optional);
  p.avatar = f.text("avatar", Presence::optional);
  p.library = list(r, f.present("library"), game_id);
  return p;
}

// `player_id` is a field of the kinds that seat a player only; to the others it is unknown.
PlayerId seated_player(Reader& r, const Value& v) {
  static constexpr std::array<std::string_view, 1> keys = {"player_id"};
  Record f = record(r, v, keys);
  return PlayerId(uuid(f, "player_id"));
}

// Reads the same object in two steps: `kind` first, then `player_id` through a second record, but
// only for `local` and `remote`. An `ai` occupant that also carries a `player_id` therefore
// decodes as plain `ai`, and the id is not looked at.
SeatOccupant occupant(Reader& r, const Value& v) {
  static constexpr std::array<std::string_view, 1> keys = {"kind"};
  Record f = record(r, v, keys);
  switch (f.name<SeatOccupant::Kind>("kind", occupant_names).value_or(SeatOccupant::Kind::empty)) {
    case SeatOccupant::Kind::local:
      return SeatOccupant::local(seated_player(r, v));
    case SeatOccupant::Kind::remote:
      return SeatOccupant::remote(seated_player(r, v));
    case SeatOccupant::Kind::ai:
      return SeatOccupant::ai();
    case SeatOccupant::Kind::empty:
      return SeatOccupant::empty();
  }
  // Each enumerator returns above, so this is reached only by a value outside the enumeration.
  return SeatOccupant::empty();
}

Seat seat(Reader& r, const Value& v) {
  static constexpr std::array<std::string_view, 3> keys = {"index", "occupant", "controller"};
  Record f = record(r, v, keys);
  Seat s;
  s.index = f.number<SeatIndex>("index", u8_range).value_or(0);
  // The occupant must be written even for a free seat; the empty occupant here only fills in after
  // a failure.
  s.occupant = maybe(r, f.required("occupant"), occupant).value_or(SeatOccupant::empty());
  s.controller = f.text("controller", Presence::optional);
  return s;
}

LaunchSpec launch(Reader& r, const Value& v) {
  static constexpr std::array<std::string_view, 4> keys = {"command", "args", "cwd", "env"};
  Record f = record(r, v, keys);
  LaunchSpec l;
  l.command = f.text("command").value_or(std::string{});
  l.args = list(r, f.present("args"), text);
  l.cwd = f.text("cwd", Presence::optional);
  l.env = map(r, f.present("env"), text);
  return l;
}

// The three player counts are read independently of each other and not compared, so code that
// needs min <= best <= max has to check that itself.
GameMeta game_meta(Reader& r, const Value& v) {
  static constexpr std::array<std::string_view, 11> keys = {
      "id",      "title",       "tagline",     "cover",        "color", "emoji",
      "players", "min_players", "max_players", "best_players", "launch"};
  Record f = record(r, v, keys);
  GameMeta g;
  g.id = required_game(f, "id");
  g.title = f.text("title").value_or(std::string{});
  g.tagline = f.text("tagline", Presence::optional);
  g.cover = f.text("cover", Presence::optional);
  g.color = f.text("color", Presence::optional);
  g.emoji = f.text("emoji", Presence::optional);
  g.players = f.text("players", Presence::optional);
  g.min_players = optional_u8(f, "min_players");
  g.max_players = optional_u8(f, "max_players");
  g.best_players = optional_u8(f, "best_players");
  g.launch = maybe(r, f.optional("launch"), launch);
  return g;
}

SessionInfo session_info(Reader& r, const Value& v) {
  static constexpr std::array<std::string_view, 5> keys = {"id", "game", "phase", "progress",
                                                           "progress_label"};
  Record f = record(r, v, keys);
  SessionInfo s;
  s.id = uuid(f, "id");
  s.game = required_game(f, "game");
  s.phase = f.name<SessionPhase>("phase", phase_names).value_or(SessionPhase::created);
  // Limited only by the byte it is stored in, not to 100, so a display must cope with larger
  // values.
  s.progress = optional_u8(f, "progress");
  s.progress_label = f.text("progress_label", Presence::optional);
  return s;
}

InstallStatus install_status(Reader& r, const Value& v) {
  static constexpr std::array<std::string_view, 5> keys = {"game", "title", "state", "percent",
                                                           "label"};
  Record f = record(r, v, keys);
  InstallStatus s;
  s.game = required_game(f, "game");
  s.title = f.text("title").value_or(std::string{});
  s.state = f.name<InstallState>("state", install_names).value_or(InstallState::queued);
  s.percent = optional_u8(f, "percent");
  s.label = f.text("label", Presence::optional);
  return s;
}

// A setting's own fields sit in the same object as its SettingSpec's.
SettingKind setting_kind(Reader& r, const Value& v, std::size_t kind) {
  // `kind` is the position found in `setting_kind_names`, so the order of that list must match
  // these cases: 0 toggle, 1 number, anything else choice.
  switch (kind) {
    case 0: {
      static constexpr std::array<std::string_view, 1> keys = {"default"};
      Record f = record(r, v, keys);
      return ToggleSetting{boolean(r, f.required("default"))};
    }
    case 1: {
      static constexpr std::array<std::string_view, 3> keys = {"default", "min", "max"};
      Record f = record(r, v, keys);
      // The bounds are taken as written; the default is not compared with `min` and `max` here.
      NumberSetting n;
      n.default_value = i64(f, "default");
      n.min = i64(f, "min");
      n.max = i64(f, "max");
      return n;
    }
    // Handles position 2. A further kind needs its own case above, or it would be read as a
    // choice. The default text is not looked up in `options`.
    default: {
      static constexpr std::array<std::string_view, 2> keys = {"default", "options"};
      Record f = record(r, v, keys);
      ChoiceSetting c;
      c.default_value = f.text("default").value_or(std::string{});
      c.options = list(r, f.required("options"), text);
      return c;
    }
  }
}

SettingSpec setting_spec(Reader& r, const Value& v) {
  static constexpr std::array<std::string_view, 4> keys = {"key", "label", "description", "kind"};
  Record f = record(r, v, keys);
  SettingSpec s;
  s.key = f.text("key").value_or(std::string{});
  s.label = f.text("label").value_or(std::string{});
  s.description = f.text("description", Presence::optional);
  // Hands on the whole object `v` because the kind's fields lie beside `key` and `label`. With
  // position 1 and "default":3, "min":1, "max":9 the result is `NumberSetting{3, 1, 9}`. If the
  // name is unknown, the kind's fields are not read and `kind` keeps its initial toggle.
  if (auto kind = f.name<std::size_t>("kind", setting_kind_names))
    s.kind = setting_kind(r, v, *kind);
  return s;
}

GameSettings game_settings(Reader& r, const Value& v) {
  static constexpr std::array<std::string_view, 3> keys = {"game", "specs", "values"};
  Record f = record(r, v, keys);
  GameSettings g;
  g.game = required_game(f, "game");
  g.specs = list(r, f.required("specs"), setting_spec);
  // Values are not matched against `specs`: neither the key nor the type of a value is checked
  // here, so a value may have no spec.
  g.values = map(r, f.required("values"), setting_value);
  return g;
}

VotePosition vote_position(Reader& r, const Value& v) {
  if (!v.is_array()) {
    r.wrong_type(v, {}, "an array");
    return {};
  }
  const auto items = v.items();
  // The length must be checked before the two elements are indexed below. Three elements give
  // "invalid length 3, expected a [player id, option] pair".
  if (items.size() != 2) {
    r.fail(
        "invalid length " + std::to_string(items.size()) + ", expected a [player id, option] pair",
        v.position());
    return {};
  }
  VotePosition position;
  position.player_id = PlayerId(r.uuid(items[0], {}).value_or(Uuid{}));
  position.option =
      r.name<VoteOption>(items[1], {}, vote_option_names).value_or(VoteOption::replay);
  return position;
}

VoteSnapshot vote_snapshot(Reader& r, const Value& v) {
  static constexpr std::array<std::string_view, 3> keys = {"open", "positions", "decided"};
  Record f = record(r, v, keys);
  VoteSnapshot s;
  // `present` lets `open` be left out and read as false, whereas `positions` below must be written
  // even when nobody has voted.
  s.open = boolean(r, f.present("open"));
  s.positions = list(r, f.required("positions"), vote_position);
  // The noun is spelled out because the presence argument comes after it.
  s.decided = f.name<VoteOption>("decided", vote_option_names, "variant", Presence::optional);
  return s;
}

PlaylistEntry playlist_entry(Reader& r, const Value& v) {
  static constexpr std::array<std::string_view, 2> keys = {"game", "title"};
  Record f = record(r, v, keys);
  PlaylistEntry e;
  e.game = required_game(f, "game");
  e.title = f.text("title").value_or(std::string{});
  return e;
}

PlaylistSnapshot playlist_snapshot(Reader& r, const Value& v) {
  static constexpr std::array<std::string_view, 2> keys = {"entries", "current"};
  Record f = record(r, v, keys);
  PlaylistSnapshot p;
  p.entries = list(r, f.required("entries"), playlist_entry);
  // Not compared with the number of entries, so check it against `entries.size()` before using it
  // as an index.
  p.current =
      f.number<std::uint64_t>("current", "a non-negative 64-bit integer", Presence::optional);
  return p;
}

// Absence is handled per field: `players`, `seats`, `playlist`, `history` and `vote` must be
// written, the two sessions and `warming` may be missing or null, and the others fall back to
// empty or false when missing. Ids are not cross-checked, so a seat may name a player that is not
// in `players`.
PartySnapshot party_snapshot(Reader& r, const Value& v) {
  static constexpr std::array<std::string_view, 13> keys = {
      "players", "seats",    "playlist",     "active_session", "warm_session",
      "history", "vote",     "overlay_open", "library",        "connected_games",
      "warming", "settings", "installs"};
  Record f = record(r, v, keys);
  PartySnapshot p;
  p.players = list(r, f.required("players"), player);
  p.seats = list(r, f.required("seats"), seat);
  p.playlist = maybe(r, f.required("playlist"), playlist_snapshot).value_or(PlaylistSnapshot{});
  p.active_session = maybe(r, f.optional("active_session"), session_info);
  p.warm_session = maybe(r, f.optional("warm_session"), session_info);
  p.history = list(r, f.required("history"), game_id);
  p.vote = maybe(r, f.required("vote"), vote_snapshot).value_or(VoteSnapshot{});
  p.overlay_open = boolean(r, f.present("overlay_open"));
  p.library = list(r, f.present("library"), game_meta);
  p.connected_games = list(r, f.present("connected_games"), game_id);
  p.warming = maybe(r, f.optional("warming"), playlist_entry);
  p.settings = list(r, f.present("settings"), game_settings);
  p.installs = list(r, f.present("installs"), install_status);
  return p;
}

// Takes the record and not a value because both "welcome" and "party_state" carry the snapshot
// under the same key.
PartySnapshot party(Record& f) {
  return maybe(f.reader(), f.required("party"), party_snapshot).value_or(PartySnapshot{});
}

// A name's position is its tag: "prepare" is at 2, is read by case 2 of `server_message`, and must
// be alternative 2 of `ServerMessage`. A new message needs the same position in all three places.
constexpr std::array<std::string_view, 10> server_type_names = {
    "welcome", "party_state", "prepare",         "start",       "pause",
    "resume",  "dispose",     "setting_changed", "lobby_focus", "error"};

// The message's variant from its `type` key, which may stand anywhere in the object.
std::optional<std::size_t> message_tag(Reader& r, const Value& message) {
  if (!message.is_object()) {
    r.wrong_type(message, {}, "an object");
    return std::nullopt;
  }
  const Value* tag = nullptr;
  // Goes on after the first `type` so that a second one is refused and not silently ignored.
  for (const json::Member& member : message.members()) {
    if (member.key != "type") continue;
    if (tag) {
      r.fail("duplicate field `type`", member.key_position);
      return std::nullopt;
    }
    tag = &member.value;
  }
  if (!tag) {
    r.fail("missing field `type`", message.position());
    return std::nullopt;
  }
  // An unknown name records a failure and gives nothing. Each way of returning nothing from this
  // function leaves a failure in the reader, and `decode_server_message` relies on that.
  return r.name(*tag, {}, server_type_names);
}

// Shared by the four messages that carry nothing but a session. `type` is listed as a key because
// the record covers the whole message object.
SessionId session_only(Reader& r, const Value& v) {
  static constexpr std::array<std::string_view, 2> keys = {"type", "session"};
  Record f = record(r, v, keys);
  return uuid(f, "session");
}

ServerMessage server_message(Reader& r, const Value& v, std::size_t tag) {
  switch (tag) {
    case 0: {
      static constexpr std::array<std::string_view, 3> keys = {"type", "protocol_version", "party"};
      Record f = record(r, v, keys);
      server::Welcome m;
      // Only read, not compared with a supported version; that decision is left to the caller.
      m.protocol_version =
          f.number<std::uint32_t>("protocol_version", "an integer from 0 to 4294967295")
              .value_or(0);
      m.party = party(f);
      return m;
    }
    case 1: {
      static constexpr std::array<std::string_view, 2> keys = {"type", "party"};
      Record f = record(r, v, keys);
      return server::PartyState{party(f)};
    }
    case 2: {
      static constexpr std::array<std::string_view, 5> keys = {"type", "session", "game", "seats",
                                                               "players"};
      Record f = record(r, v, keys);
      server::Prepare m;
      m.session = uuid(f, "session");
      m.game = required_game(f, "game");
      m.seats = list(r, f.required("seats"), seat);
      m.players = list(r, f.required("players"), player);
      return m;
    }
    case 3:
      return server::Start{session_only(r, v)};
    case 4:
      return server::Pause{session_only(r, v)};
    case 5:
      return server::Resume{session_only(r, v)};
    case 6:
      return server::Dispose{session_only(r, v)};
    case 7: {
      static constexpr std::array<std::string_view, 4> keys = {"type", "game", "key", "value"};
      Record f = record(r, v, keys);
      server::SettingChanged m;
      m.game = required_game(f, "game");
      m.key = f.text("key").value_or(std::string{});
      if (const Value* value = f.required("value")) m.value = setting_value(r, *value);
      return m;
    }
    case 8: {
      static constexpr std::array<std::string_view, 2> keys = {"type", "active"};
      Record f = record(r, v, keys);
      return server::LobbyFocus{boolean(r, f.required("active"))};
    }
    // Reads "error", position 9. A name added to the list without a case of its own would end up
    // here and be read as an error message.
    default: {
      static constexpr std::array<std::string_view, 2> keys = {"type", "message"};
      Record f = record(r, v, keys);
      return server::Error{f.text("message").value_or(std::string{})};
    }
  }
}

constexpr json::Wording daemon_wording{};

}  // namespace

// Tries boolean, then integer, then text; null, arrays, objects and numbers that `as_i64` can't
// give are refused. If the reader has already failed it returns nothing and leaves the first
// failure in place. The client decoder uses it too, with its own wording.
std::optional<SettingValue> read_setting_value(json::Reader& reader, const json::Value& value) {
  if (!reader.ok()) return std::nullopt;
  if (value.is_bool()) return value.as_bool();
  if (auto n = value.as_i64()) return *n;
  if (value.is_string()) return value.as_string();
  reader.fail("data did not match any variant of untagged enum SettingValue", value.position());
  return std::nullopt;
}

std::expected<ServerMessage, DecodeError> decode_server_message(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  Reader reader(daemon_wording);
  const auto tag = message_tag(reader, *parsed);
  // The dereference needs a recorded failure, which `message_tag` leaves whenever it returns no
  // tag.
  if (!tag) return std::unexpected(*reader.error());
  ServerMessage message = server_message(reader, *parsed, *tag);
  // The one place where a half-read message is dropped: a failure recorded while reading the
  // fields replaces it.
  return reader.result(std::move(message));
}

std::string_view message_type(const ServerMessage& message) {
  // Compares only the counts. Two names swapped in the list would still compile and give the wrong
  // type text.
  static_assert(server_type_names.size() == std::variant_size_v<ServerMessage>);
  return server_type_names[message.index()];
}

}  // namespace tovaro::protocol
