#include <array>
#include <cassert>
#include <limits>
#include <tovaro/protocol/messages.hpp>
#include <tovaro/protocol/record.hpp>

#include "names.hpp"
#include "tape.hpp"

namespace tovaro::protocol {
namespace {

using json::Kind;
using json::Position;
using json::detail::Tape;
using json::detail::Token;

// A decode failure unwinds to `decode_server_message`, which turns it into an error value;
// nothing decoded so far survives.
struct Failure {
  json::Error error;
};

[[noreturn]] void fail(std::string what, Position where) {
  throw Failure{json::Error{std::move(what), where}};
}

// One value on the tape.
class Node {
 public:
  Node(const Tape& tape, std::uint32_t index) : tape_(&tape), index_(index) {}

  const Tape& tape() const { return *tape_; }
  std::uint32_t index() const { return index_; }
  const Token& token() const { return tape_->tokens[index_]; }
  Kind kind() const { return token().kind; }
  Position position() const { return token().at; }
  // Strings: the text; numbers: as written.
  std::string_view text() const { return tape_->text(token()); }

  std::optional<std::uint64_t> as_u64() const {
    const Token& t = token();
    if (t.kind != Kind::integer) return std::nullopt;
    return json::detail::to_u64(t.flag, t.magnitude);
  }
  std::optional<std::int64_t> as_i64() const {
    const Token& t = token();
    if (t.kind != Kind::integer) return std::nullopt;
    return json::detail::to_i64(t.flag, t.magnitude);
  }

  // The items of an array, in order.
  template <class F>
  void each_item(F f) const {
    const std::uint32_t end = token().a;
    for (std::uint32_t i = index_ + 1; i < end; i = tape_->next(i)) f(Node(*tape_, i));
  }
  // The members of an object, in order: f(key node, value node).
  template <class F>
  void each_member(F f) const {
    const std::uint32_t end = token().a;
    for (std::uint32_t i = index_ + 1; i < end; i = tape_->next(i + 1))
      f(Node(*tape_, i), Node(*tape_, i + 1));
  }
  std::size_t count_items() const {
    std::size_t n = 0;
    each_item([&](Node) { ++n; });
    return n;
  }

 private:
  const Tape* tape_;
  std::uint32_t index_;
};

[[noreturn]] void wrong_type(std::string_view expected, Node found) {
  fail(json::invalid_type(expected, found.kind()), found.position());
}

void expect(Node v, Kind kind) {
  if (v.kind() != kind) wrong_type(json::describe(kind), v);
}

// One object's fields against its known keys: a known key given twice is refused, unknown
// keys are ignored. Readers ask for fields by name, usually in the order of `known`.
template <std::size_t N>
class Fields {
 public:
  Fields(Node object, const std::array<std::string_view, N>& known)
      : object_(object), known_(known) {
    expect(object, Kind::object);
    std::size_t hint = 0;
    object.each_member([&](Node key, Node value) {
      const std::size_t slot = json::key_index(known_, key.text(), hint);
      if (slot == N) return;
      if (slots_[slot] != 0)
        fail("duplicate field `" + std::string(key.text()) + "`", key.position());
      slots_[slot] = value.index();
      hint = slot + 1;
    });
  }

  Node required(std::string_view key) {
    const std::uint32_t at = slots_[slot_of(key)];
    if (at == 0) fail("missing field `" + std::string(key) + "`", object_.position());
    return Node(object_.tape(), at);
  }
  // Missing and null both give nothing.
  std::optional<Node> optional(std::string_view key) {
    const std::uint32_t at = slots_[slot_of(key)];
    if (at == 0) return std::nullopt;
    Node v(object_.tape(), at);
    if (v.kind() == Kind::null) return std::nullopt;
    return v;
  }
  // Present (possibly null) or nothing: for fields that default when missing.
  std::optional<Node> present(std::string_view key) {
    const std::uint32_t at = slots_[slot_of(key)];
    if (at == 0) return std::nullopt;
    return Node(object_.tape(), at);
  }

 private:
  std::size_t slot_of(std::string_view key) {
    const std::size_t slot = json::key_index(known_, key, next_lookup_);
    assert(slot < N && "readers ask only for known keys");
    next_lookup_ = slot + 1;
    return slot;
  }

  Node object_;
  const std::array<std::string_view, N>& known_;
  std::array<std::uint32_t, N> slots_{};  // value's token index; 0 = absent (0 is the root)
  std::size_t next_lookup_ = 0;
};

std::string text(Node v) {
  expect(v, Kind::string);
  return std::string(v.text());
}

GameId game_id(Node v) {
  return GameId(text(v));
}

bool boolean(Node v) {
  expect(v, Kind::boolean);
  return v.token().flag;
}

std::uint64_t unsigned_up_to(Node v, std::uint64_t max, std::string_view expected) {
  if (v.kind() != Kind::integer) wrong_type(expected, v);
  const auto n = v.as_u64();
  if (!n || *n > max)
    fail(json::Wording::out_of_range_text({}, v.text(), max, expected), v.position());
  return *n;
}

std::uint8_t u8(Node v) {
  return static_cast<std::uint8_t>(unsigned_up_to(v, 255, "an integer from 0 to 255"));
}

std::uint32_t u32(Node v) {
  return static_cast<std::uint32_t>(unsigned_up_to(v, std::numeric_limits<std::uint32_t>::max(),
                                                   "an integer from 0 to 4294967295"));
}

std::uint64_t u64(Node v) {
  return unsigned_up_to(v, std::numeric_limits<std::uint64_t>::max(),
                        "a non-negative 64-bit integer");
}

std::int64_t i64(Node v) {
  constexpr std::string_view expected = "a signed 64-bit integer";
  if (v.kind() != Kind::integer) wrong_type(expected, v);
  const auto n = v.as_i64();
  if (!n) fail(json::Wording::out_of_range_text({}, v.text(), 0, expected), v.position());
  return *n;
}

Uuid uuid(Node v) {
  expect(v, Kind::string);
  auto parsed = parse_uuid(v.text());
  if (!parsed) fail(json::Wording::bad_uuid_text({}, v.text()), v.position());
  return *parsed;
}

PlayerId player_id(Node v) {
  return PlayerId(uuid(v));
}

// An enumeration written as one of its value strings, in declaration order.
template <class E, std::size_t N>
E enumeration(Node v, const std::array<std::string_view, N>& names) {
  expect(v, Kind::string);
  const std::string_view written = v.text();
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == written) return static_cast<E>(i);
  fail(json::Wording::unknown_name_text({}, "variant", written, names), v.position());
}

using detail::install_names;
using detail::occupant_names;
using detail::phase_names;
using detail::setting_kind_names;
using detail::vote_names;

template <class F>
auto list(Node v, F item) {
  expect(v, Kind::array);
  std::vector<decltype(item(v))> out;
  out.reserve(v.count_items());
  v.each_item([&](Node element) { out.push_back(item(element)); });
  return out;
}

// A list field that defaults to empty when missing; null is refused.
template <class F>
auto list_or_empty(std::optional<Node> v, F item) -> decltype(list(*v, item)) {
  if (!v) return {};
  return list(*v, item);
}

// A JSON object read as a map; a key given twice is refused.
template <class T, class F>
std::map<std::string, T> map(std::optional<Node> v, F item) {
  std::map<std::string, T> out;
  if (!v) return out;
  expect(*v, Kind::object);
  v->each_member([&](Node key, Node value) {
    auto [at, inserted] = out.try_emplace(std::string(key.text()));
    if (!inserted) fail("duplicate key " + json::quoted(key.text()), key.position());
    at->second = item(value);
  });
  return out;
}

template <class T, class F>
std::optional<T> maybe(std::optional<Node> v, F item) {
  if (!v) return std::nullopt;
  return item(*v);
}

std::optional<std::string> optional_text(std::optional<Node> v) {
  if (!v) return std::nullopt;
  return text(*v);
}

std::optional<std::uint8_t> optional_u8(std::optional<Node> v) {
  if (!v) return std::nullopt;
  return u8(*v);
}

bool bool_or_false(std::optional<Node> v) {
  return v ? boolean(*v) : false;
}

SettingValue setting_value(Node v) {
  if (v.kind() == Kind::boolean) return v.token().flag;
  if (auto n = v.as_i64()) return *n;
  if (v.kind() == Kind::string) return std::string(v.text());
  fail("data did not match any variant of untagged enum SettingValue", v.position());
}

Player player(Node v) {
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

// `player_id` is a field of the kinds that seat a player only; to the others it is unknown.
PlayerId seated_player(Node v) {
  static constexpr std::array<std::string_view, 1> known = {"player_id"};
  Fields f(v, known);
  return player_id(f.required("player_id"));
}

SeatOccupant occupant(Node v) {
  static constexpr std::array<std::string_view, 1> known = {"kind"};
  Fields f(v, known);
  const auto kind = enumeration<SeatOccupant::Kind>(f.required("kind"), occupant_names);
  switch (kind) {
    case SeatOccupant::Kind::local:
      return SeatOccupant::local(seated_player(v));
    case SeatOccupant::Kind::remote:
      return SeatOccupant::remote(seated_player(v));
    case SeatOccupant::Kind::ai:
      return SeatOccupant::ai();
    case SeatOccupant::Kind::empty:
      return SeatOccupant::empty();
  }
  return SeatOccupant::empty();
}

Seat seat(Node v) {
  static constexpr std::array<std::string_view, 3> known = {"index", "occupant", "controller"};
  Fields f(v, known);
  Seat s;
  s.index = u8(f.required("index"));
  s.occupant = occupant(f.required("occupant"));
  s.controller = optional_text(f.optional("controller"));
  return s;
}

LaunchSpec launch(Node v) {
  static constexpr std::array<std::string_view, 4> known = {"command", "args", "cwd", "env"};
  Fields f(v, known);
  LaunchSpec l;
  l.command = text(f.required("command"));
  l.args = list_or_empty(f.present("args"), text);
  l.cwd = optional_text(f.optional("cwd"));
  l.env = map<std::string>(f.present("env"), text);
  return l;
}

GameMeta game_meta(Node v) {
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

SessionInfo session_info(Node v) {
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

InstallStatus install_status(Node v) {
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

SettingKind setting_kind(Node v, Node kind_value) {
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

SettingSpec setting_spec(Node v) {
  static constexpr std::array<std::string_view, 4> known = {"key", "label", "description", "kind"};
  Fields f(v, known);
  SettingSpec s;
  s.key = text(f.required("key"));
  s.label = text(f.required("label"));
  s.description = optional_text(f.optional("description"));
  s.kind = setting_kind(v, f.required("kind"));
  return s;
}

GameSettings game_settings(Node v) {
  static constexpr std::array<std::string_view, 3> known = {"game", "specs", "values"};
  Fields f(v, known);
  GameSettings g;
  g.game = game_id(f.required("game"));
  g.specs = list(f.required("specs"), setting_spec);
  g.values = map<SettingValue>(f.required("values"), setting_value);
  return g;
}

VotePosition vote_position(Node v) {
  expect(v, Kind::array);
  const std::size_t length = v.count_items();
  if (length != 2)
    fail("invalid length " + std::to_string(length) + ", expected a [player id, option] pair",
         v.position());
  const Node first(v.tape(), v.index() + 1);
  const Node second(v.tape(), v.tape().next(first.index()));
  return VotePosition{player_id(first), enumeration<VoteOption>(second, vote_names)};
}

VoteSnapshot vote_snapshot(Node v) {
  static constexpr std::array<std::string_view, 3> known = {"open", "positions", "decided"};
  Fields f(v, known);
  VoteSnapshot s;
  s.open = bool_or_false(f.present("open"));
  s.positions = list(f.required("positions"), vote_position);
  if (auto decided = f.optional("decided"))
    s.decided = enumeration<VoteOption>(*decided, vote_names);
  return s;
}

PlaylistEntry playlist_entry(Node v) {
  static constexpr std::array<std::string_view, 2> known = {"game", "title"};
  Fields f(v, known);
  PlaylistEntry e;
  e.game = game_id(f.required("game"));
  e.title = text(f.required("title"));
  return e;
}

PlaylistSnapshot playlist_snapshot(Node v) {
  static constexpr std::array<std::string_view, 2> known = {"entries", "current"};
  Fields f(v, known);
  PlaylistSnapshot p;
  p.entries = list(f.required("entries"), playlist_entry);
  if (auto current = f.optional("current")) p.current = u64(*current);
  return p;
}

PartySnapshot party_snapshot(Node v) {
  static constexpr std::array<std::string_view, 13> known = {
      "players", "seats",    "playlist",     "active_session", "warm_session",
      "history", "vote",     "overlay_open", "library",        "connected_games",
      "warming", "settings", "installs"};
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
    "welcome", "party_state", "prepare",         "start",       "pause",
    "resume",  "dispose",     "setting_changed", "lobby_focus", "error"};

// The message's variant from its `type` key, which may stand anywhere in the object.
std::size_t message_tag(Node message) {
  expect(message, Kind::object);
  std::optional<Node> tag;
  message.each_member([&](Node key, Node value) {
    if (key.text() != "type") return;
    if (tag) fail("duplicate field `type`", key.position());
    tag = value;
  });
  if (!tag) fail("missing field `type`", message.position());
  return enumeration<std::size_t>(*tag, server_type_names);
}

SessionId session_only(Node v) {
  static constexpr std::array<std::string_view, 2> known = {"type", "session"};
  Fields f(v, known);
  return uuid(f.required("session"));
}

ServerMessage server_message(Node v) {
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
      static constexpr std::array<std::string_view, 5> known = {"type", "session", "game", "seats",
                                                                "players"};
      Fields f(v, known);
      server::Prepare m;
      m.session = uuid(f.required("session"));
      m.game = game_id(f.required("game"));
      m.seats = list(f.required("seats"), seat);
      m.players = list(f.required("players"), player);
      return m;
    }
    case 3:
      return server::Start{session_only(v)};
    case 4:
      return server::Pause{session_only(v)};
    case 5:
      return server::Resume{session_only(v)};
    case 6:
      return server::Dispose{session_only(v)};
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
  // The thread's tape is reused: after the first frames, reading allocates only what the
  // decoded message itself owns.
  Tape& tape = json::detail::thread_tape();
  struct Trim {
    ~Trim() { json::detail::trim_thread_tape(); }
  } trim;
  if (auto read = json::detail::read_tape(text, tape); !read) return std::unexpected(read.error());
  try {
    return server_message(Node(tape, 0));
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
