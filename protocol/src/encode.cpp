#include <boost/uuid/uuid_io.hpp>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <tovaro/protocol/messages.hpp>

namespace tovaro::protocol {
namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// Writes one object straight into the output text: `type` first, then each field with a
// leading comma.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void begin(std::string_view type) {
    out_ += "{\"type\":\"";
    out_ += type;
    out_ += '"';
  }
  void end() { out_ += '}'; }

  void key(std::string_view k) {
    out_ += ",\"";
    out_ += k;
    out_ += "\":";
  }

  void text(std::string_view k, std::string_view v) {
    key(k);
    json::write_string(out_, v);
  }
  // Optional texts and games are left out when absent.
  void maybe_text(std::string_view k, const std::optional<std::string>& v) {
    if (v) text(k, *v);
  }
  void game(std::string_view k, const GameId& v) { text(k, v.text()); }
  void maybe_game(std::string_view k, const std::optional<GameId>& v) {
    if (v) game(k, *v);
  }
  void integer(std::string_view k, std::int64_t v) {
    key(k);
    put_integer(v);
  }
  void boolean(std::string_view k, bool v) {
    key(k);
    out_ += v ? "true" : "false";
  }
  void uuid(std::string_view k, const Uuid& v) {
    key(k);
    put_uuid(v);
  }
  void player(std::string_view k, const PlayerId& v) { uuid(k, v.uuid()); }

  void put_integer(std::int64_t v) {
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
    out_.append(buffer, result.ptr);
  }
  void put_uuid(const Uuid& v) {
    char buffer[36];
    boost::uuids::to_chars(v, buffer);
    out_ += '"';
    out_.append(buffer, sizeof buffer);
    out_ += '"';
  }
  void put_text(std::string_view v) { json::write_string(out_, v); }

  void put_setting_value(const SettingValue& v) {
    std::visit(Overloaded{[&](bool b) { out_ += b ? "true" : "false"; },
                          [&](std::int64_t n) { put_integer(n); },
                          [&](const std::string& s) { put_text(s); }},
               v);
  }

  void put_occupant(const SeatOccupant& occupant) {
    out_ += "{\"kind\":\"";
    out_ += wire_name(occupant.kind);
    out_ += '"';
    if (occupant.player()) player("player_id", occupant.player_id);
    out_ += '}';
  }

  void put_entry(const PlaylistEntry& entry) {
    out_ += "{\"game\":";
    put_text(entry.game.text());
    text("title", entry.title);
    out_ += '}';
  }

  void put_spec(const SettingSpec& spec) {
    out_ += "{\"key\":";
    put_text(spec.key);
    text("label", spec.label);
    maybe_text("description", spec.description);
    std::visit(Overloaded{[&](const ToggleSetting& t) {
                            text("kind", "toggle");
                            boolean("default", t.default_value);
                          },
                          [&](const NumberSetting& n) {
                            text("kind", "number");
                            integer("default", n.default_value);
                            integer("min", n.min);
                            integer("max", n.max);
                          },
                          [&](const ChoiceSetting& c) {
                            text("kind", "choice");
                            text("default", c.default_value);
                            key("options");
                            out_ += '[';
                            for (std::size_t i = 0; i < c.options.size(); ++i) {
                              if (i) out_ += ',';
                              put_text(c.options[i]);
                            }
                            out_ += ']';
                          }},
               spec.kind);
    out_ += '}';
  }

  template <class T, class Put>
  void list(std::string_view k, const std::vector<T>& items, Put put) {
    key(k);
    out_ += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i) out_ += ',';
      put(items[i]);
    }
    out_ += ']';
  }

  std::string& out() { return out_; }

 private:
  std::string& out_;
};

void write_message(Writer& w, const ClientMessage& message) {
  w.begin(message_type(message));
  std::visit(Overloaded{
                 [&](const client::Hello& m) {
                   w.text("role", wire_name(m.role));
                   w.maybe_game("game", m.game);
                   w.maybe_text("token", m.token);
                 },
                 [&](const client::JoinParty& m) {
                   w.text("name", m.name);
                   if (m.seat) w.integer("seat", *m.seat);
                   w.maybe_text("color", m.color);
                   w.maybe_text("avatar", m.avatar);
                   if (!m.library.empty())
                     w.list("library", m.library, [&](const GameId& g) { w.put_text(g.text()); });
                 },
                 [&](const client::LeaveParty& m) { w.player("player_id", m.player_id); },
                 [&](const client::RenamePlayer& m) {
                   w.player("player_id", m.player_id);
                   w.text("name", m.name);
                 },
                 [&](const client::SetPlayerColor& m) {
                   w.player("player_id", m.player_id);
                   w.text("color", m.color);
                 },
                 [&](const client::SetPlayerAvatar& m) {
                   w.player("player_id", m.player_id);
                   w.text("avatar", m.avatar);
                 },
                 [&](const client::AssignSeat& m) {
                   w.integer("seat", m.seat);
                   w.key("occupant");
                   w.put_occupant(m.occupant);
                 },
                 [&](const client::SwapSeats& m) {
                   w.integer("a", m.a);
                   w.integer("b", m.b);
                 },
                 [&](const client::SetPlaylist& m) {
                   w.list("entries", m.entries, [&](const PlaylistEntry& e) { w.put_entry(e); });
                 },
                 [&](const client::PlayNext& m) { w.game("game", m.game); },
                 [&](const client::Vote& m) {
                   w.player("player_id", m.player_id);
                   w.text("option", wire_name(m.option));
                 },
                 [&](const client::SetSetting& m) {
                   w.maybe_game("game", m.game);
                   w.text("key", m.key);
                   w.key("value");
                   w.put_setting_value(m.value);
                 },
                 [&](const client::Ready& m) { w.uuid("session", m.session); },
                 [&](const client::Finished& m) { w.uuid("session", m.session); },
                 [&](const client::Progress& m) {
                   w.uuid("session", m.session);
                   w.integer("percent", m.percent);
                   w.maybe_text("label", m.label);
                 },
                 [&](const client::DeclareSettings& m) {
                   w.list("settings", m.settings, [&](const SettingSpec& s) { w.put_spec(s); });
                 },
                 // Next, Pause, Resume, OpenOverlay, CloseOverlay, RequestOverlay, RequestStart.
                 [](const auto&) {},
             },
             message);
  w.end();
}

}  // namespace

std::string to_json(const ClientMessage& message) {
  try {
    std::string out;
    out.reserve(128);
    Writer writer(out);
    write_message(writer, message);
    return out;
  } catch (...) {
    std::fputs("protocol types always serialize\n", stderr);
    std::abort();
  }
}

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
  static_assert(std::size(names) == std::variant_size_v<ClientMessage>);
  return names[message.index()];
}

}  // namespace tovaro::protocol
