// A phone joining through the real server ends up as a player in the dev daemon's party.
#include <gtest/gtest.h>

#include <filesystem>
#include <tovaro/protocol/messages.hpp>
#include <tovaro/server/server.hpp>
#include <tovaro/testing/http_client.hpp>
#include <tovaro/testing/ws_client.hpp>

#include "running_daemon.hpp"

namespace {

namespace server = tovaro::server;
namespace protocol = tovaro::protocol;
using tovaro::dev_daemon::test::RunningDaemon;
using tovaro::testing::HttpClient;
using tovaro::testing::WsClient;

TEST(DevDaemonJoin, JoinThroughTheServerListsThePlayerInTheNextPartyState) {
  RunningDaemon daemon;
  WsClient overlay(daemon.port());
  // Reading the welcome before the phone does anything makes sure the overlay's hello has been
  // handled, so the party_state awaited further down is one that follows the join.
  overlay.send(R"({"type":"hello","role":"overlay"})");
  ASSERT_FALSE(overlay.read_until("\"welcome\"").ec);

  server::ServerConfig config;
  config.address = "127.0.0.1";
  // Port 0 lets the system pick a free port; `server->port()` then tells the phone which one it
  // got.
  config.port = 0;
  config.root = std::filesystem::temp_directory_path() / "tovaro-no-such-root";
  config.threads = 1;
  auto server = server::start_server(std::move(config));
  ASSERT_TRUE(server) << server.error().message;

  HttpClient phone(server->port());
  auto saved = phone.post_json(
      "/api/profiles", R"({"id":"phone-1","username":"Zoë","color":"#22c55e","avatar":"{\"v\":1}",)"
                       R"("owned_games":["jumpy"]})");
  ASSERT_TRUE(saved && saved->status == 200u);
  auto joined =
      phone.post_json("/api/profiles/phone-1/join",
                      R"({"daemon_addr":"127.0.0.1:)" + std::to_string(daemon.port()) + "\"}");
  ASSERT_TRUE(joined) << joined.error();
  ASSERT_EQ(joined->status, 200u) << joined->body;
  const std::string marker = R"("player_id":")";
  auto at = joined->body.find(marker);
  ASSERT_NE(at, std::string::npos) << joined->body;
  // A UUID in text form is 36 characters, 32 hex digits and 4 hyphens, so the cut starts right
  // behind the marker and stops before the closing quote.
  auto player_id = protocol::PlayerId::parse(joined->body.substr(at + marker.size(), 36));
  ASSERT_TRUE(player_id) << joined->body;

  auto frame = overlay.read_until("\"party_state\"");
  ASSERT_FALSE(frame.ec);
  auto message = protocol::decode_server_message(frame.data);
  ASSERT_TRUE(message);
  // `party` refers into `message`, which has to stay alive for the checks below.
  const auto& party = std::get<protocol::server::PartyState>(*message).party;
  // The overlay is connected too but does not count as a player.
  ASSERT_EQ(party.players.size(), 1u);
  EXPECT_EQ(party.players[0].id, *player_id);
  EXPECT_EQ(party.players[0].name, "Zoë");
  EXPECT_EQ(party.players[0].color, "#22c55e");
  EXPECT_EQ(party.players[0].library, std::vector<protocol::GameId>{protocol::GameId("jumpy")});
  // No seat was asked for, so the first player lands on seat 0.
  EXPECT_EQ(party.seats[0].occupant.player(), *player_id);
}

}  // namespace
