#include "tovaro/server/join_reply.hpp"

#include "tovaro/protocol/json.hpp"

namespace tovaro::server {

namespace {

void write_id(std::string& out, const std::optional<protocol::PlayerId>& id) {
  if (id) {
    json::write_string(out, id->to_string());
  } else {
    out += "null";
  }
}

void write_seat(std::string& out, std::optional<protocol::SeatIndex> seat) {
  out += seat ? std::to_string(*seat) : "null";
}

}  // namespace

std::string joined_reply(const std::optional<protocol::PlayerId>& claimed,
                         const std::vector<std::string>& owned_games, const std::string& player,
                         const std::optional<protocol::PlayerId>& player_id,
                         std::optional<protocol::SeatIndex> seat) {
  std::string out = R"({"claimed":)";
  write_id(out, claimed);
  out += R"(,"owned_games":[)";
  for (std::size_t i = 0; i < owned_games.size(); ++i) {
    if (i) out += ',';
    json::write_string(out, owned_games[i]);
  }
  out += R"(],"player":)";
  json::write_string(out, player);
  out += R"(,"player_id":)";
  write_id(out, player_id);
  out += R"(,"seat":)";
  write_seat(out, seat);
  out += claimed ? R"(,"status":"claimed"})" : R"(,"status":"joined"})";
  return out;
}

std::string no_such_seat_reply(protocol::SeatIndex seat) {
  std::string out = R"({"message":)";
  json::write_string(out, no_such_seat_message);
  out += R"(,"seat":)" + std::to_string(seat) + R"(,"status":"no_such_seat"})";
  return out;
}

std::string already_signed_in_reply(const protocol::PlayerId& held,
                                    std::optional<protocol::SeatIndex> held_seat) {
  std::string out = R"({"message":)";
  json::write_string(out, already_signed_in_message);
  out += R"(,"player_id":)";
  write_id(out, held);
  out += R"(,"seat":)";
  write_seat(out, held_seat);
  out += R"(,"status":"already_signed_in"})";
  return out;
}

}  // namespace tovaro::server
