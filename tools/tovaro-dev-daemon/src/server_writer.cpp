/*
 * Writes a party snapshot as JSON by appending to a single string. Each object has its own writer,
 * but all writers share that string, so the order of calls is the order of the output and a nested
 * object must be closed before the outer writer continues. The message functions put the finished
 * party, or an error text, into an envelope with its type.
 */
#include <tovaro/dev_daemon/server_writer.hpp>
#include <tovaro/protocol/json.hpp>

namespace tovaro::dev_daemon {

namespace {

using namespace protocol;

using Out = json::ObjectWriter;

void write_player(std::string& text, const Player& player) {
  Out out(text);
  out.open().key("id").string(player.id.to_string());
  out.key("name").string(player.name);
  out.text_field("color", player.color);
  out.text_field("avatar", player.avatar);
  // The callback writes just the element; brackets and commas are left to list.
  out.list("library", player.library, [&](const GameId& g) { json::write_string(text, g.text()); });
  out.close();
}

void write_seat(std::string& text, const Seat& seat) {
  Out out(text);
  out.open().key("index").number(seat.index);
  Out occupant(text);
  // The outer writer must append the key before occupant opens its object, since both write at the
  // end of the same text.
  out.key("occupant");
  occupant.open().key("kind").string(wire_name(seat.occupant.kind));
  // Written only when a player sits here; an empty seat has just its kind.
  if (auto id = seat.occupant.player()) occupant.key("player_id").string(id->to_string());
  occupant.close();
  out.text_field("controller", seat.controller);
  out.close();
}

void write_entry(std::string& text, const PlaylistEntry& entry) {
  Out out(text);
  out.open().key("game").string(entry.game.text());
  out.key("title").string(entry.title);
  out.close();
}

void write_session(std::string& text, const SessionInfo& session) {
  Out out(text);
  out.open().key("id").string(to_string(session.id));
  out.key("game").string(session.game.text());
  out.key("phase").string(wire_name(session.phase));
  out.number_field("progress", session.progress);
  out.text_field("progress_label", session.progress_label);
  out.close();
}

void write_game(std::string& text, const GameMeta& game) {
  Out out(text);
  out.open().key("id").string(game.id.text());
  out.key("title").string(game.title);
  out.text_field("tagline", game.tagline);
  out.text_field("cover", game.cover);
  out.text_field("color", game.color);
  out.text_field("emoji", game.emoji);
  out.text_field("players", game.players);
  out.number_field("min_players", game.min_players);
  out.number_field("max_players", game.max_players);
  out.number_field("best_players", game.best_players);
  out.close();
}

void write_install(std::string& text, const InstallStatus& install) {
  Out out(text);
  out.open().key("game").string(install.game.text());
  out.key("title").string(install.title);
  out.key("state").string(wire_name(install.state));
  out.number_field("percent", install.percent);
  out.text_field("label", install.label);
  out.close();
}

// Writes a bare string, for lists whose elements are ids and not objects.
void write_game_id(std::string& text, const GameId& game) {
  json::write_string(text, game.text());
}

}  // namespace

// Returns one complete JSON object, which the message functions can insert as it is.
std::string write_party(const PartySnapshot& party) {
  std::string text;
  Out out(text);
  out.open();
  out.list("players", party.players, [&](const Player& p) { write_player(text, p); });
  out.list("seats", party.seats, [&](const Seat& s) { write_seat(text, s); });

  out.key("playlist");
  // From here until its close, only this writer may append; out continues afterwards with the next
  // field.
  Out playlist(text);
  playlist.open();
  playlist.list("entries", party.playlist.entries,
                [&](const PlaylistEntry& e) { write_entry(text, e); });
  // Tests whether there is a value, not whether it is nonzero, so the first game is written as 0.
  if (party.playlist.current) playlist.key("current").number(*party.playlist.current);
  playlist.close();

  // The argument appends the key and hands back the text, so the session object lands as its
  // value. Without a session the key is left out as well.
  if (party.active_session) write_session(out.key("active_session").text(), *party.active_session);
  if (party.warm_session) write_session(out.key("warm_session").text(), *party.warm_session);
  out.list("history", party.history, [&](const GameId& g) { write_game_id(text, g); });

  out.key("vote");
  Out vote(text);
  vote.open().key("open").boolean(party.vote.open);
  // Each position is a pair and not an object, such as ["<player id>","next_game"], so the
  // brackets and the comma are written by hand.
  vote.list("positions", party.vote.positions, [&](const VotePosition& p) {
    text += '[';
    json::write_string(text, p.player_id.to_string());
    text += ',';
    json::write_string(text, wire_name(p.option));
    text += ']';
  });
  // Present only once the vote is decided; an open vote has no such key.
  if (party.vote.decided) vote.key("decided").string(wire_name(*party.vote.decided));
  vote.close();

  out.key("overlay_open").boolean(party.overlay_open);
  out.list("library", party.library, [&](const GameMeta& g) { write_game(text, g); });
  out.list("connected_games", party.connected_games,
           [&](const GameId& g) { write_game_id(text, g); });
  if (party.warming) write_entry(out.key("warming").text(), *party.warming);
  out.list("installs", party.installs, [&](const InstallStatus& i) { write_install(text, i); });
  out.close();
  return text;
}

// With version 1 the result is {"type":"welcome","protocol_version":1,"party":{...}}. The party
// goes in unquoted because it is already JSON.
std::string welcome_message(const PartySnapshot& party, std::uint32_t protocol_version) {
  return R"({"type":"welcome","protocol_version":)" + std::to_string(protocol_version) +
         R"(,"party":)" + write_party(party) + "}";
}

std::string party_state_message(const PartySnapshot& party) {
  return R"({"type":"party_state","party":)" + write_party(party) + "}";
}

std::string error_message(std::string_view message) {
  std::string text = R"({"type":"error","message":)";
  // write_string supplies the quotes, which is why the literal before it ends at the colon. The
  // message may repeat text a client sent, so it must not be appended raw.
  json::write_string(text, message);
  return text + "}";
}

}  // namespace tovaro::dev_daemon
