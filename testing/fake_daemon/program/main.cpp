// tovaro-fake-daemon PORT: the fake daemon as a program, for browser tests that drive the real
// server and page. It keeps one party and plays the host's part for what phones do: a join
// adds a player (on the first empty seat), renames and new colours and faces change them, a
// vote sets the player's position, a leave removes the player, "set_playlist" replaces the
// playlist's entries and "set_setting" the value of a setting of a game the party declares
// (unchecked: the server's checks are what the tests look at). After every change, and for
// every "party" command, it sends "party_state" to every connection.
//
// Standard input, one command a line:
//   party {snapshot JSON}   replaces the party (players, seats, vote, ...) and sends it
// Standard output, one line per event: "listening PORT" once, then "frame {text}" for every
// text frame received, in arrival order.

#include <cstdio>
#include <iostream>
#include <mutex>
#include <random>
#include <string>

#include <boost/uuid/random_generator.hpp>

#include "tovaro/protocol/messages.hpp"
#include "tovaro/testing/fake_daemon.hpp"

namespace {

namespace protocol = tovaro::protocol;
namespace client = protocol::client;
using tovaro::testing::FakeDaemon;

std::mutex mutex;
protocol::PartySnapshot party;
FakeDaemon* fake_daemon = nullptr;

void print(const std::string& line) {
  std::lock_guard lock(mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string party_state_locked() {
  return protocol::to_json(protocol::ServerMessage{protocol::server::PartyState{party}});
}

protocol::Player* find(const protocol::PlayerId& id) {
  for (auto& player : party.players) {
    if (player.id == id) return &player;
  }
  return nullptr;
}

// Applies what a client sent; true when the party changed.
bool apply(const protocol::ClientMessage& message) {
  if (auto* join = std::get_if<client::JoinParty>(&message)) {
    protocol::Player player;
    player.id = protocol::PlayerId(boost::uuids::random_generator()());
    player.name = join->name;
    player.color = join->color;
    player.avatar = join->avatar;
    player.library = join->library;
    for (auto& seat : party.seats) {
      if (seat.occupant.kind == protocol::SeatOccupant::Kind::empty) {
        seat.occupant = protocol::SeatOccupant::local(player.id);
        break;
      }
    }
    party.players.push_back(std::move(player));
    return true;
  }
  if (auto* rename = std::get_if<client::RenamePlayer>(&message)) {
    if (auto* p = find(rename->player_id)) p->name = rename->name;
    return true;
  }
  if (auto* color = std::get_if<client::SetPlayerColor>(&message)) {
    if (auto* p = find(color->player_id)) p->color = color->color;
    return true;
  }
  if (auto* avatar = std::get_if<client::SetPlayerAvatar>(&message)) {
    if (auto* p = find(avatar->player_id)) p->avatar = avatar->avatar;
    return true;
  }
  if (auto* vote = std::get_if<client::Vote>(&message)) {
    auto& positions = party.vote.positions;
    std::erase_if(positions,
                  [&](const protocol::VotePosition& p) { return p.player_id == vote->player_id; });
    positions.push_back({vote->player_id, vote->option});
    return true;
  }
  if (auto* playlist = std::get_if<client::SetPlaylist>(&message)) {
    party.playlist.entries = playlist->entries;
    return true;
  }
  if (auto* setting = std::get_if<client::SetSetting>(&message)) {
    for (auto& game : party.settings) {
      if (setting->game && game.game == *setting->game) game.values[setting->key] = setting->value;
    }
    return true;
  }
  if (auto* leave = std::get_if<client::LeaveParty>(&message)) {
    std::erase_if(party.players,
                  [&](const protocol::Player& p) { return p.id == leave->player_id; });
    for (auto& seat : party.seats) {
      if (seat.occupant.player() == leave->player_id)
        seat.occupant = protocol::SeatOccupant::empty();
    }
    return true;
  }
  return false;
}

std::vector<std::string> respond(const std::string& frame) {
  print("frame " + frame);
  auto message = protocol::decode_client_message(frame);
  if (!message) return {};
  std::lock_guard lock(mutex);
  if (std::holds_alternative<client::Hello>(*message)) {
    return {protocol::to_json(protocol::ServerMessage{protocol::server::Welcome{1, party}})};
  }
  if (apply(*message)) fake_daemon->broadcast(party_state_locked());
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tovaro-fake-daemon PORT\n");
    return 2;
  }
  const auto port = static_cast<std::uint16_t>(std::stoi(argv[1]));
  // Two empty seats until the test says otherwise.
  party.seats = {{0, protocol::SeatOccupant::empty(), {}},
                 {1, protocol::SeatOccupant::empty(), {}}};
  FakeDaemon fake(std::vector<tovaro::testing::Script>{tovaro::testing::Script{}.respond(respond)},
                  port);
  fake_daemon = &fake;
  print("listening " + std::to_string(fake.port()));
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.starts_with("party ")) continue;
    auto decoded =
        protocol::decode_server_message(R"({"type":"party_state","party":)" + line.substr(6) + "}");
    if (!decoded) {
      std::fprintf(stderr, "not a party: %s\n", decoded.error().message().c_str());
      continue;
    }
    std::lock_guard lock(mutex);
    party = std::get<protocol::server::PartyState>(*decoded).party;
    fake.broadcast(party_state_locked());
  }
  return 0;
}
