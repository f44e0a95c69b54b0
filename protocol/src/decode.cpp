#include <tovaro/protocol/messages.hpp>

#include <array>
#include <limits>

namespace tovaro::protocol {
namespace {

using json::Kind;
using json::Position;
using json::Value;

// A decode failure unwinds to `decode_server_message`, which turns it into an error value;
// nothing decoded so far survives.
struct Failure {
  json::Error error;
};

[[noreturn]] void fail(std::string what, Position where) {
  throw Failure{json::Error{std::move(what), where}};
}

[[noreturn]] void wrong_type(std::string_view expected, const Value& found) {
  fail(json::invalid_type(expected, found), found.position());
}

void expect(const Value& v, Kind kind) {
  if (v.kind() != kind) wrong_type(json::describe(kind), v);
}

// A short, escaped quotation of outside text for an error message.
std::string quoted(std::string_view text) {
  constexpr std::size_t limit = 64;
  std::string out;
  if (text.size() > limit) {
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    json::write_string(out, text.substr(0, cut));
    out.insert(out.size() - 1, "...");
  } else {
    json::write_string(out, text);
  }
  return out;
}

// One object's fields; the decoder owns the tree, so strings may be moved out of it.
class Fields {
 public:
  Fields(const Value& object, std::span<const std::string_view> known)
      : reader_(object, known, false) {
    check();
  }

  Value& required(std::string_view key) {
    const Value* v = reader_.required(key);
    check();
    return mutable_value(v);
  }
  Value* optional(std::string_view key) {
    const Value* v = reader_.optional(key);
    return v ? &mutable_value(v) : nullptr;
  }
  // Present (possibly null) or nothing: for fields that default when missing.
  Value* present(std::string_view key) {
    const Value* v = reader_.present(key);
    return v ? &mutable_value(v) : nullptr;
  }

 private:
  static Value& mutable_value(const Value* v) { return const_cast<Value&>(*v); }
  void check() {
    if (reader_.error()) throw Failure{*reader_.error()};
  }
  json::ObjectReader reader_;
};

std::string text(Value& v) {
  expect(v, Kind::string);
  return std::move(v.string_ref());
}

GameId game_id(Value& v) { return GameId(text(v)); }

bool boolean(const Value& v) {
  expect(v, Kind::boolean);
  return v.as_bool();
}

std::uint64_t unsigned_up_to(const Value& v, std::uint64_t max, std::string_view expected) {
  if (!v.is_integer()) wrong_type(expected, v);
  const auto n = v.as_u64();
  if (!n || *n > max)
    fail("invalid value: " + v.number_text() + ", expected " + std::string(expected),
         v.position());
  return *n;
}

std::uint8_t u8(const Value& v) {
  return static_cast<std::uint8_t>(unsigned_up_to(v, 255, "an integer from 0 to 255"));
}

std::uint32_t u32(const Value& v) {
  return static_cast<std::uint32_t>(
      unsigned_up_to(v, std::numeric_limits<std::uint32_t>::max(),
                     "an integer from 0 to 4294967295"));
}

std::uint64_t u64(const Value& v) {
  return unsigned_up_to(v, std::numeric_limits<std::uint64_t>::max(),
                        "a non-negative 64-bit integer");
}

std::int64_t i64(const Value& v) {
  constexpr std::string_view expected = "a signed 64-bit integer";
  if (!v.is_integer()) wrong_type(expected, v);
  const auto n = v.as_i64();
  if (!n) fail("invalid value: " + v.number_text() + ", expected " + std::string(expected),
               v.position());
  return *n;
}

Uuid uuid(const Value& v) {
  expect(v, Kind::string);
  auto parsed = parse_uuid(v.as_string());
  if (!parsed) fail("invalid value: " + quoted(v.as_string()) + ", expected a UUID", v.position());
  return *parsed;
}

PlayerId player_id(const Value& v) { return PlayerId(uuid(v)); }

// An enumeration written as one of its value strings, in declaration order.
template <class E, std::size_t N>
E enumeration(const Value& v, const std::array<std::string_view, N>& names) {
  expect(v, Kind::string);
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == v.as_string()) return static_cast<E>(i);
  std::string what = "unknown variant " + quoted(v.as_string()) + ", expected one of ";
  for (std::size_t i = 0; i < N; ++i) {
    if (i) what += ", ";
    what += '`';
    what += names[i];
    what += '`';
  }
  fail(std::move(what), v.position());
}

constexpr std::array<std::string_view, 7> phase_names = {
    "created", "preparing", "ready", "running", "paused", "finished", "disposed"};
constexpr std::array<std::string_view, 6> install_names = {
    "queued", "downloading", "verifying", "extracting", "installed", "failed"};
constexpr std::array<std::string_view, 4> vote_names = {"replay", "skip", "next_game", "quit"};
constexpr std::array<std::string_view, 4> occupant_names = {"local", "remote", "ai", "empty"};
constexpr std::array<std::string_view, 3> setting_kind_names = {"toggle", "number", "choice"};

template <class F>
auto list(Value& v, F item) {
  expect(v, Kind::array);
  std::vector<decltype(item(v))> out;
  const auto items = v.items();
  out.reserve(items.size());
  for (const Value& element : items) out.push_back(item(const_cast<Value&>(element)));
  return out;
}

// A list field that defaults to empty when missing; null is refused.
template <class F>
auto list_or_empty(Value* v, F item) -> decltype(list(*v, item)) {
  if (!v) return {};
  return list(*v, item);
}

// A JSON object read as a map; a key given twice is refused.
template <class T, class F>
std::map<std::string, T> map(Value* v, F item) {
  std::map<std::string, T> out;
  if (!v) return out;
  expect(*v, Kind::object);
  for (const json::Member& member : v->members()) {
    auto [at, inserted] = out.try_emplace(member.key);
    if (!inserted) fail("duplicate key " + quoted(member.key), member.key_position);
    at->second = item(const_cast<Value&>(member.value));
  }
  return out;
}

template <class T, class F>
std::optional<T> maybe(Value* v, F item) {
  if (!v) return std::nullopt;
  return item(*v);
}

std::optional<std::string> optional_text(Value* v) {
  if (!v) return std::nullopt;
  return text(*v);
}

std::optional<std::uint8_t> optional_u8(Value* v) {
  if (!v) return std::nullopt;
  return u8(*v);
}

bool bool_or_false(Value* v) { return v ? boolean(*v) : false; }

SettingValue setting_value(Value& v) {
  if (v.is_bool()) return v.as_bool();
  if (auto n = v.as_i64()) return *n;
  if (v.is_string()) return std::move(v.string_ref());
  fail("data did not match any variant of untagged enum SettingValue", v.position());
}

Player player(Value& v) {
  static constexpr std::array<std::string_view, 5> known = {"id", "name", "color", "avatar",
                                                            "library"};
  Fields f(v, known);
  Player p;
  p.id = player_id(f.required("id"));
  p.name = text(f.required("name"));
  p.color = optional_text(f.optional("color"));
  p.avatar = optional_text(f.optional("avatar"));
  p.library = list_or_empty(f.present("library"), game_id);
  return p;
}

SeatOccupant occupant(Value& v) {
  static constexpr std::array<std::string_view, 2> known = {"kind", "player_id"};
  Fields f(v, known);
  const auto kind = enumeration<SeatOccupant::Kind>(f.required("kind"), occupant_names);
  switch (kind) {
    case SeatOccupant::Kind::local: return SeatOccupant::local(player_id(f.required("player_id")));
    case SeatOccupant::Kind::remote:
      return SeatOccupant::remote(player_id(f.required("player_id")));
    case SeatOccupant::Kind::ai: return SeatOccupant::ai();
    case SeatOccupant::Kind::empty: return SeatOccupant::empty();
  }
  return SeatOccupant::empty();
}

Seat seat(Value& v) {
  static constexpr std::array<std::string_view, 3> known = {"index", "occupant", "controller"};
  Fields f(v, known);
  Seat s;
  s.index = u8(f.required("index"));
  s.occupant = occupant(f.required("occupant"));
  s.controller = optional_text(f.optional("controller"));
  return s;
}

LaunchSpec launch(Value& v) {
  static constexpr std::array<std::string_view, 4> known = {"command", "args", "cwd", "env"};
  Fields f(v, known);
  LaunchSpec l;
  l.command = text(f.required("command"));
  l.args = list_or_empty(f.present("args"), text);
  l.cwd = optional_text(f.optional("cwd"));
  l.env = map<std::string>(f.present("env"), text);
  return l;
}

GameMeta game_meta(Value& v) {
  static constexpr std::array<std::string_view, 11> known = {
      "id",      "title",       "tagline",     "cover",        "color", "emoji",
      "players", "min_players", "max_players", "best_players", "launch"};
  Fields f(v, known);
  GameMeta g;
  g.id = game_id(f.required("id"));
  g.title = text(f.required("title"));
  g.tagline = optional_text(f.optional("tagline"));
  g.cover = optional_text(f.optional("cover"));
  g.color = optional_text(f.optional("color"));
  g.emoji = optional_text(f.optional("emoji"));
  g.players = optional_text(f.optional("players"));
  g.min_players = optional_u8(f.optional("min_players"));
  g.max_players = optional_u8(f.optional("max_players"));
  g.best_players = optional_u8(f.optional("best_players"));
  g.launch = maybe<LaunchSpec>(f.optional("launch"), launch);
  return g;
}

SessionInfo session_info(Value& v) {
  static constexpr std::array<std::string_view, 5> known = {"id", "game", "phase", "progress",
                                                            "progress_label"};
  Fields f(v, known);
  SessionInfo s;
  s.id = uuid(f.required("id"));
  s.game = game_id(f.required("game"));
  s.phase = enumeration<SessionPhase>(f.required("phase"), phase_names);
  s.progress = optional_u8(f.optional("progress"));
  s.progress_label = optional_text(f.optional("progress_label"));
  return s;
}

InstallStatus install_status(Value& v) {
  static constexpr std::array<std::string_view, 5> known = {"game", "title", "state", "percent",
                                                            "label"};
  Fields f(v, known);
  InstallStatus s;
  s.game = game_id(f.required("game"));
  s.title = text(f.required("title"));
  s.state = enumeration<InstallState>(f.required("state"), install_names);
  s.percent = optional_u8(f.optional("percent"));
  s.label = optional_text(f.optional("label"));
  return s;
}

SettingKind setting_kind(Value& v, Value& kind_value) {
  const auto kind = enumeration<std::size_t>(kind_value, setting_kind_names);
  switch (kind) {
    case 0: {
      static constexpr std::array<std::string_view, 1> known = {"default"};
      Fields f(v, known);
      return ToggleSetting{boolean(f.required("default"))};
    }
    case 1: {
      static constexpr std::array<std::string_view, 3> known = {"default", "min", "max"};
      Fields f(v, known);
      NumberSetting n;
      n.default_value = i64(f.required("default"));
      n.min = i64(f.required("min"));
      n.max = i64(f.required("max"));
      return n;
    }
    default: {
      static constexpr std::array<std::string_view, 2> known = {"default", "options"};
      Fields f(v, known);
      ChoiceSetting c;
      c.default_value = text(f.required("default"));
      c.options = list(f.required("options"), text);
      return c;
    }
  }
}

SettingSpec setting_spec(Value& v) {
  static constexpr std::array<std::string_view, 4> known = {"key", "label", "description",
                                                            "kind"};
  Fields f(v, known);
  SettingSpec s;
  s.key = text(f.required("key"));
  s.label = text(f.required("label"));
  s.description = optional_text(f.optional("description"));
  s.kind = setting_kind(v, f.required("kind"));
  return s;
}

GameSettings game_settings(Value& v) {
  static constexpr std::array<std::string_view, 3> known = {"game", "specs", "values"};
  Fields f(v, known);
  GameSettings g;
  g.game = game_id(f.required("game"));
  g.specs = list(f.required("specs"), setting_spec);
  Value& values = f.required("values");
  g.values = map<SettingValue>(&values, setting_value);
  return g;
}

VotePosition vote_position(Value& v) {
  expect(v, Kind::array);
  const auto pair = v.items();
  if (pair.size() != 2)
    fail("invalid length " + std::to_string(pair.size()) + ", expected a [player id, option] pair",
         v.position());
  return VotePosition{player_id(pair[0]), enumeration<VoteOption>(pair[1], vote_names)};
}

VoteSnapshot vote_snapshot(Value& v) {
  static constexpr std::array<std::string_view, 3> known = {"open", "positions", "decided"};
  Fields f(v, known);
  VoteSnapshot s;
  s.open = bool_or_false(f.present("open"));
  s.positions = list(f.required("positions"), vote_position);
  if (Value* decided = f.optional("decided"))
    s.decided = enumeration<VoteOption>(*decided, vote_names);
  return s;
}

PlaylistEntry playlist_entry(Value& v) {
  static constexpr std::array<std::string_view, 2> known = {"game", "title"};
  Fields f(v, known);
  PlaylistEntry e;
  e.game = game_id(f.required("game"));
  e.title = text(f.required("title"));
  return e;
}

PlaylistSnapshot playlist_snapshot(Value& v) {
  static constexpr std::array<std::string_view, 2> known = {"entries", "current"};
  Fields f(v, known);
  PlaylistSnapshot p;
  p.entries = list(f.required("entries"), playlist_entry);
  if (Value* current = f.optional("current")) p.current = u64(*current);
  return p;
}

PartySnapshot party_snapshot(Value& v) {
  static constexpr std::array<std::string_view, 13> known = {
      "players", "seats",        "playlist", "active_session",  "warm_session",
      "history", "vote",         "overlay_open", "library",     "connected_games",
      "warming", "settings",     "installs"};
  Fields f(v, known);
  PartySnapshot p;
  p.players = list(f.required("players"), player);
  p.seats = list(f.required("seats"), seat);
  p.playlist = playlist_snapshot(f.required("playlist"));
  p.active_session = maybe<SessionInfo>(f.optional("active_session"), session_info);
  p.warm_session = maybe<SessionInfo>(f.optional("warm_session"), session_info);
  p.history = list(f.required("history"), game_id);
  p.vote = vote_snapshot(f.required("vote"));
  p.overlay_open = bool_or_false(f.present("overlay_open"));
  p.library = list_or_empty(f.present("library"), game_meta);
  p.connected_games = list_or_empty(f.present("connected_games"), game_id);
  p.warming = maybe<PlaylistEntry>(f.optional("warming"), playlist_entry);
  p.settings = list_or_empty(f.present("settings"), game_settings);
  p.installs = list_or_empty(f.present("installs"), install_status);
  return p;
}

constexpr std::array<std::string_view, 10> server_type_names = {
    "welcome", "party_state", "prepare", "start", "pause",
    "resume",  "dispose",     "setting_changed", "lobby_focus", "error"};

// The message's variant from its `type` key, which may stand anywhere in the object.
std::size_t message_tag(const Value& message) {
  expect(message, Kind::object);
  const Value* tag = nullptr;
  for (const json::Member& member : message.members()) {
    if (member.key != "type") continue;
    if (tag) fail("duplicate field `type`", member.key_position);
    tag = &member.value;
  }
  if (!tag) fail("missing field `type`", message.position());
  return enumeration<std::size_t>(*tag, server_type_names);
}

SessionId session_only(Value& v) {
  static constexpr std::array<std::string_view, 2> known = {"type", "session"};
  Fields f(v, known);
  return uuid(f.required("session"));
}

ServerMessage server_message(Value& v) {
  switch (message_tag(v)) {
    case 0: {
      static constexpr std::array<std::string_view, 3> known = {"type", "protocol_version",
                                                                "party"};
      Fields f(v, known);
      server::Welcome m;
      m.protocol_version = u32(f.required("protocol_version"));
      m.party = party_snapshot(f.required("party"));
      return m;
    }
    case 1: {
      static constexpr std::array<std::string_view, 2> known = {"type", "party"};
      Fields f(v, known);
      return server::PartyState{party_snapshot(f.required("party"))};
    }
    case 2: {
      static constexpr std::array<std::string_view, 5> known = {"type", "session", "game",
                                                                "seats", "players"};
      Fields f(v, known);
      server::Prepare m;
      m.session = uuid(f.required("session"));
      m.game = game_id(f.required("game"));
      m.seats = list(f.required("seats"), seat);
      m.players = list(f.required("players"), player);
      return m;
    }
    case 3: return server::Start{session_only(v)};
    case 4: return server::Pause{session_only(v)};
    case 5: return server::Resume{session_only(v)};
    case 6: return server::Dispose{session_only(v)};
    case 7: {
      static constexpr std::array<std::string_view, 4> known = {"type", "game", "key", "value"};
      Fields f(v, known);
      server::SettingChanged m;
      m.game = game_id(f.required("game"));
      m.key = text(f.required("key"));
      m.value = setting_value(f.required("value"));
      return m;
    }
    case 8: {
      static constexpr std::array<std::string_view, 2> known = {"type", "active"};
      Fields f(v, known);
      return server::LobbyFocus{boolean(f.required("active"))};
    }
    default: {
      static constexpr std::array<std::string_view, 2> known = {"type", "message"};
      Fields f(v, known);
      return server::Error{text(f.required("message"))};
    }
  }
}

}  // namespace

std::expected<ServerMessage, DecodeError> decode_server_message(std::string_view text) {
  auto tree = json::parse(text);
  if (!tree) return std::unexpected(std::move(tree.error()));
  try {
    return server_message(*tree);
  } catch (Failure& failure) {
    return std::unexpected(std::move(failure.error));
  } catch (const std::exception& ex) {  // out of memory and the like
    return std::unexpected(DecodeError{ex.what(), {}});
  }
}

std::string_view message_type(const ServerMessage& message) {
  static_assert(server_type_names.size() == std::variant_size_v<ServerMessage>);
  return server_type_names[message.index()];
}

}  // namespace tovaro::protocol
