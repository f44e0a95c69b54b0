/*
 * Writes the JSON text for each outcome of a join. Each function fills a local string through an
 * object writer, adding keys in the order they must appear, and returns it once the object is
 * closed. Absent ids and seats become null, so a reply of a given kind has the same keys every
 * time.
 */
#include "join_reply.hpp"

#include "tovaro/json/json.hpp"

namespace tovaro::server {

namespace {

using Out = json::ObjectWriter;

// A member whose value is null when absent.
void id_field(Out& o, std::string_view name, const std::optional<protocol::PlayerId>& id) {
  if (id) {
    o.key(name).string(id->to_string());
  } else {
    o.key(name).null();
  }
}

void seat_field(Out& o, std::optional<protocol::SeatIndex> seat) {
  if (seat) {
    o.key("seat").number(*seat);
  } else {
    o.key("seat").null();
  }
}

}  // namespace

std::string joined_reply(const std::optional<protocol::PlayerId>& claimed,
                         const std::vector<std::string>& owned_games, const std::string& player,
                         const std::optional<protocol::PlayerId>& player_id,
                         std::optional<protocol::SeatIndex> seat) {
  std::string out;
  Out o(out);
  // `open()` returns the writer, so the first member can be written in the same call.
  id_field(o.open(), "claimed", claimed);
  o.text_list("owned_games", owned_games);
  o.key("player").string(player);
  id_field(o, "player_id", player_id);
  seat_field(o, seat);
  // The status follows from `claimed` alone: a null `claimed` goes with "joined", even when
  // `player_id` is set.
  o.key("status").string(claimed ? "claimed" : "joined");
  o.close();
  return out;
}

std::string no_such_seat_reply(protocol::SeatIndex seat) {
  std::string out;
  Out o(out);
  o.open().key("message").string(no_such_seat_message);
  seat_field(o, seat);
  o.key("status").string("no_such_seat");
  o.close();
  return out;
}

std::string already_signed_in_reply(const protocol::PlayerId& held,
                                    std::optional<protocol::SeatIndex> held_seat) {
  std::string out;
  Out o(out);
  o.open().key("message").string(already_signed_in_message);
  // Here the id is known, so it is never null, while the seat may be.
  id_field(o, "player_id", held);
  seat_field(o, held_seat);
  o.key("status").string("already_signed_in");
  o.close();
  return out;
}

}  // namespace tovaro::server
