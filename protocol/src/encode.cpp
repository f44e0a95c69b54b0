/*
 * Writes protocol messages and party snapshots as JSON text. A message goes from to_json to
 * message_text, which opens the object, writes the `type` given by message_type and then visits
 * the variant to pick the write_fields overload for the rest. Those overloads hand nested records
 * to the `write` overloads, which call each other down to ids, strings and numbers. Everything is
 * appended to a single string shared by all the writers, so text comes out in call order: a key
 * must be followed by its value, and a nested object must be closed before its parent goes on.
 */
#include <boost/uuid/uuid_io.hpp>
#include <concepts>
#include <cstdio>
#include <cstdlib>
#include <tovaro/protocol/messages.hpp>

namespace tovaro::protocol {
namespace {

using Out = json::ObjectWriter;

// Merges several lambdas into one callable, so that std::visit picks the lambda whose parameter
// fits the alternative held.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// The writers of the records, each appending one value to `out`.
void write(std::string& out, const Uuid& uuid);
void write(std::string& out, const PlayerId& id);
void write(std::string& out, const GameId& game);
void write(std::string& out, const SettingValue& value);
void write(std::string& out, const SeatOccupant& occupant);
void write(std::string& out, const Player& player);
void write(std::string& out, const Seat& seat);
void write(std::string& out, const PlaylistEntry& entry);
void write(std::string& out, const SessionInfo& session);
void write(std::string& out, const LaunchSpec& launch);
void write(std::string& out, const GameMeta& game);
void write(std::string& out, const InstallStatus& install);
void write(std::string& out, const SettingSpec& setting);
void write(std::string& out, const GameSettings& settings);
void write(std::string& out, const VotePosition& position);
void write(std::string& out, const PartySnapshot& party);

void write(std::string& out, const Uuid& uuid) {
  // The text of a UUID is 32 hex digits and 4 hyphens, 36 characters. The buffer has no room for a
  // terminator, hence the append with an explicit length.
  char buffer[36];
  boost::uuids::to_chars(uuid, buffer);
  out += '"';
  out.append(buffer, sizeof buffer);
  out += '"';
}

// An id is written as a bare string, not as an object around one.
void write(std::string& out, const PlayerId& id) {
  write(out, id.uuid());
}
void write(std::string& out, const GameId& game) {
  json::write_string(out, game.text());
}

// The value carries no tag: its JSON type alone tells a reader which alternative was held, as in
// true, 12 or "easy".
void write(std::string& out, const SettingValue& value) {
  std::visit(Overloaded{[&](bool b) { out += b ? "true" : "false"; },
                        [&](std::int64_t n) { json::append_number(out, n); },
                        [&](const std::string& s) { json::write_string(out, s); }},
             value);
}

// A member of any record type above or below.
template <class T>
void field(Out& o, std::string_view name, const T& value) {
  // The key goes out first, then the value lands directly behind it in the same string. Name
  // lookup from this template relies on the `write` overloads declared above it, so a new record
  // type needs its declaration in that list, not just a definition further down.
  write(o.key(name).text(), value);
}
template <class T>
void optional_field(Out& o, std::string_view name, const std::optional<T>& value) {
  // An empty optional drops the key altogether; null is not written.
  if (value) field(o, name, *value);
}
template <class T>
void list_field(Out& o, std::string_view name, const std::vector<T>& items) {
  // Puts no condition on the list being non-empty. Callers that want an empty list left out test
  // for that themselves, as the writers of JoinParty and PartySnapshot do.
  o.list(name, items, [&](const T& item) { write(o.text(), item); });
}

void write(std::string& out, const SeatOccupant& occupant) {
  Out o(out);
  o.open().key("kind").string(wire_name(occupant.kind));
  // The key appears only when the occupant refers to a player; otherwise `kind` stands alone.
  if (auto id = occupant.player()) field(o, "player_id", *id);
  o.close();
}

void write(std::string& out, const Player& player) {
  Out o(out);
  o.open();
  field(o, "id", player.id);
  o.key("name").string(player.name);
  o.text_field("color", player.color);
  o.text_field("avatar", player.avatar);
  list_field(o, "library", player.library);
  o.close();
}

void write(std::string& out, const Seat& seat) {
  Out o(out);
  o.open().key("index").number(seat.index);
  field(o, "occupant", seat.occupant);
  o.text_field("controller", seat.controller);
  o.close();
}

void write(std::string& out, const PlaylistEntry& entry) {
  Out o(out);
  o.open();
  field(o, "game", entry.game);
  o.key("title").string(entry.title);
  o.close();
}

void write(std::string& out, const SessionInfo& session) {
  Out o(out);
  o.open();
  field(o, "id", session.id);
  field(o, "game", session.game);
  o.key("phase").string(wire_name(session.phase));
  o.number_field("progress", session.progress);
  o.text_field("progress_label", session.progress_label);
  o.close();
}

void write(std::string& out, const LaunchSpec& launch) {
  Out o(out);
  o.open().key("command").string(launch.command);
  o.text_list("args", launch.args);
  o.text_field("cwd", launch.cwd);
  o.key("env");
  // A second writer on the same string fills in the value of the key just written. `o` must not be
  // used until `env` is closed, or its output would land inside the inner object.
  Out env(out);
  env.open();
  for (const auto& [name, value] : launch.env) env.key(name).string(value);
  env.close();
  o.close();
}

void write(std::string& out, const GameMeta& game) {
  Out o(out);
  o.open();
  field(o, "id", game.id);
  o.key("title").string(game.title);
  o.text_field("tagline", game.tagline);
  o.text_field("cover", game.cover);
  o.text_field("color", game.color);
  o.text_field("emoji", game.emoji);
  o.text_field("players", game.players);
  o.number_field("min_players", game.min_players);
  o.number_field("max_players", game.max_players);
  o.number_field("best_players", game.best_players);
  optional_field(o, "launch", game.launch);
  o.close();
}

void write(std::string& out, const InstallStatus& install) {
  Out o(out);
  o.open();
  field(o, "game", install.game);
  o.key("title").string(install.title);
  o.key("state").string(wire_name(install.state));
  o.number_field("percent", install.percent);
  o.text_field("label", install.label);
  o.close();
}

// A setting's kind tag and fields sit in the same object as its key, label and description.
void write(std::string& out, const SettingSpec& setting) {
  Out o(out);
  o.open().key("key").string(setting.key);
  o.key("label").string(setting.label);
  o.text_field("description", setting.description);
  // The alternative held decides both the `kind` word and the type of `default`: a boolean, an
  // integer or a string. An alternative added to the variant needs a lambda of its own here.
  std::visit(Overloaded{[&](const ToggleSetting& t) {
                          o.key("kind").string("toggle");
                          o.key("default").boolean(t.default_value);
                        },
                        [&](const NumberSetting& n) {
                          o.key("kind").string("number");
                          o.key("default").integer(n.default_value);
                          o.key("min").integer(n.min);
                          o.key("max").integer(n.max);
                        },
                        [&](const ChoiceSetting& c) {
                          o.key("kind").string("choice");
                          o.key("default").string(c.default_value);
                          o.text_list("options", c.options);
                        }},
             setting.kind);
  o.close();
}

void write(std::string& out, const GameSettings& settings) {
  Out o(out);
  o.open();
  field(o, "game", settings.game);
  list_field(o, "specs", settings.specs);
  o.key("values");
  // Nested by the same scheme as `env` in LaunchSpec: key first, then an inner writer that is
  // closed before `o` goes on.
  Out values(out);
  values.open();
  // The setting's own key becomes the member name, so its value can be written by the untagged
  // SettingValue overload.
  for (const auto& [key, value] : settings.values) write(values.key(key).text(), value);
  values.close();
  o.close();
}

// A position is a two-element array, player id first and option second, so a reader tells the
// parts by order and not by key. The brackets and comma are written by hand because ObjectWriter
// is used here for objects.
void write(std::string& out, const VotePosition& position) {
  out += '[';
  write(out, position.player_id);
  out += ',';
  json::write_string(out, wire_name(position.option));
  out += ']';
}

// `settings` is left out while empty, as the other optional parts are.
void write(std::string& out, const PartySnapshot& party) {
  Out o(out);
  o.open();
  list_field(o, "players", party.players);
  list_field(o, "seats", party.seats);

  o.key("playlist");
  // `entries` and `current` belong to the inner object, so they go through `playlist` and not
  // through `o`.
  Out playlist(out);
  playlist.open();
  list_field(playlist, "entries", party.playlist.entries);
  playlist.number_field("current", party.playlist.current);
  playlist.close();

  optional_field(o, "active_session", party.active_session);
  optional_field(o, "warm_session", party.warm_session);
  list_field(o, "history", party.history);

  o.key("vote");
  Out vote(out);
  vote.open().key("open").boolean(party.vote.open);
  list_field(vote, "positions", party.vote.positions);
  // While nothing is decided the key is missing, which keeps that state apart from a decision for
  // the first option.
  if (party.vote.decided) vote.key("decided").string(wire_name(*party.vote.decided));
  vote.close();

  o.key("overlay_open").boolean(party.overlay_open);
  list_field(o, "library", party.library);
  list_field(o, "connected_games", party.connected_games);
  optional_field(o, "warming", party.warming);
  if (!party.settings.empty()) list_field(o, "settings", party.settings);
  list_field(o, "installs", party.installs);
  o.close();
}

// The write_fields overloads add members to an object that message_text has already opened and
// will close, so they neither open nor close `o`. For messages that read_variant decodes, the keys
// have to match the ones listed there.
void write_fields(Out& o, const client::Hello& m) {
  o.key("role").string(wire_name(m.role));
  optional_field(o, "game", m.game);
  o.text_field("token", m.token);
}
void write_fields(Out& o, const client::JoinParty& m) {
  o.key("name").string(m.name);
  o.number_field("seat", m.seat);
  o.text_field("color", m.color);
  o.text_field("avatar", m.avatar);
  // The decoder accepts a join_party without `library`, so an empty list can be dropped.
  if (!m.library.empty()) list_field(o, "library", m.library);
}
void write_fields(Out& o, const client::LeaveParty& m) {
  field(o, "player_id", m.player_id);
}
void write_fields(Out& o, const client::RenamePlayer& m) {
  field(o, "player_id", m.player_id);
  o.key("name").string(m.name);
}
void write_fields(Out& o, const client::SetPlayerColor& m) {
  field(o, "player_id", m.player_id);
  o.key("color").string(m.color);
}
void write_fields(Out& o, const client::SetPlayerAvatar& m) {
  field(o, "player_id", m.player_id);
  o.key("avatar").string(m.avatar);
}
void write_fields(Out& o, const client::AssignSeat& m) {
  o.key("seat").number(m.seat);
  field(o, "occupant", m.occupant);
}
void write_fields(Out& o, const client::SwapSeats& m) {
  o.key("a").number(m.a);
  o.key("b").number(m.b);
}
void write_fields(Out& o, const client::SetPlaylist& m) {
  list_field(o, "entries", m.entries);
}
void write_fields(Out& o, const client::PlayNext& m) {
  field(o, "game", m.game);
}
void write_fields(Out& o, const client::Vote& m) {
  field(o, "player_id", m.player_id);
  o.key("option").string(wire_name(m.option));
}
void write_fields(Out& o, const client::SetSetting& m) {
  // A setting that names no game is sent without the key.
  optional_field(o, "game", m.game);
  o.key("key").string(m.key);
  field(o, "value", m.value);
}
// The messages whose one field is the session they concern.
template <class M>
  requires std::same_as<M, client::Ready> || std::same_as<M, client::Finished> ||
           std::same_as<M, server::Start> || std::same_as<M, server::Pause> ||
           std::same_as<M, server::Resume> || std::same_as<M, server::Dispose>
void write_fields(Out& o, const M& m) {
  // The constraint lists the types by name so that no other message with a `session` member is
  // caught. Being constrained, this template wins over the unconstrained one that writes nothing.
  field(o, "session", m.session);
}
void write_fields(Out& o, const client::Progress& m) {
  field(o, "session", m.session);
  o.key("percent").number(m.percent);
  o.text_field("label", m.label);
}
void write_fields(Out& o, const client::DeclareSettings& m) {
  list_field(o, "settings", m.settings);
}

void write_fields(Out& o, const server::Welcome& m) {
  o.key("protocol_version").number(m.protocol_version);
  field(o, "party", m.party);
}
void write_fields(Out& o, const server::PartyState& m) {
  field(o, "party", m.party);
}
void write_fields(Out& o, const server::Prepare& m) {
  field(o, "session", m.session);
  field(o, "game", m.game);
  list_field(o, "seats", m.seats);
  list_field(o, "players", m.players);
}
void write_fields(Out& o, const server::SettingChanged& m) {
  field(o, "game", m.game);
  o.key("key").string(m.key);
  field(o, "value", m.value);
}
void write_fields(Out& o, const server::LobbyFocus& m) {
  o.key("active").boolean(m.active);
}
void write_fields(Out& o, const server::Error& m) {
  o.key("message").string(m.message);
}

// The messages without fields: Next, Pause, Resume, OpenOverlay, CloseOverlay,
// RequestOverlay, RequestStart.
template <class Message>
void write_fields(Out&, const Message&) {}

// One message: `type` first, then its fields in protocol order.
template <class Message>
std::string message_text(const Message& message, std::size_t reserve) {
  // Callers get a plain string and no error path. An exception from anywhere below, a failed
  // allocation included, prints a line and ends the process instead of reaching them.
  try {
    std::string out;
    // Only a starting capacity that saves regrowth; longer messages still fit, as the string
    // grows.
    out.reserve(reserve);
    Out o(out);
    o.open().key("type").string(message_type(message));
    // Overload resolution prefers an exact non-template write_fields, then the constrained
    // template, then the empty one. A new message with fields therefore needs its own overload
    // above this point: without one it still compiles, but goes out with just its `type`.
    std::visit([&](const auto& m) { write_fields(o, m); }, message);
    o.close();
    return out;
  } catch (...) {
    std::fputs("protocol types always serialize\n", stderr);
    std::abort();
  }
}

}  // namespace

// Most client messages carry a few short fields, hence a smaller starting capacity than for server
// messages, which can hold a whole party.
std::string to_json(const ClientMessage& message) {
  return message_text(message, 128);
}

std::string to_json(const ServerMessage& message) {
  return message_text(message, 1024);
}

// Writes the bare snapshot: there is no `type` member, and the object is the same one that Welcome
// and PartyState carry under `party`.
std::string to_json(const PartySnapshot& party) {
  try {
    std::string out;
    out.reserve(1024);
    write(out, party);
    return out;
  } catch (...) {
    std::fputs("protocol types always serialize\n", stderr);
    std::abort();
  }
}

// Looks the name up by the variant's index, so the table must follow the order of alternatives in
// ClientMessage: index 0 gives "hello" and index 9 gives "next". The returned view refers to
// static text and stays valid after the message is gone.
std::string_view message_type(const ClientMessage& message) {
  static constexpr std::string_view names[] = {
      "hello",         "join_party",       "leave_party",
      "rename_player", "set_player_color", "set_player_avatar",
      "assign_seat",   "swap_seats",       "set_playlist",
      "next",          "play_next",        "pause",
      "resume",        "open_overlay",     "close_overlay",
      "vote",          "set_setting",      "ready",
      "finished",      "progress",         "request_overlay",
      "request_start", "declare_settings"};
  // Catches an alternative added without a name, but compares counts only; two names in the wrong
  // order would still compile.
  static_assert(std::size(names) == std::variant_size_v<ClientMessage>);
  return names[message.index()];
}

}  // namespace tovaro::protocol
