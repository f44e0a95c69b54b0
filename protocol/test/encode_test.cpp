/*
 * Tests the text that to_json writes, byte for byte, and that server messages survive the way back
 * through decode_server_message. Client messages are checked against a table that must hold each
 * alternative of the variant at least once. Server messages are checked partly against exact text
 * and partly by encoding and decoding a well-filled party. The last test covers comparison,
 * hashing and printing of the id types.
 */
#include <gtest/gtest.h>

#include <tovaro/protocol/messages.hpp>

#include "ids.hpp"

namespace tovaro::protocol {
namespace {

using namespace test;

struct Encoded {
  std::string_view name;
  ClientMessage message;
  std::string_view text;
};

TEST(Encode, EveryClientMessageHasItsExactText) {
  const Encoded cases[] = {
      {"hello bare", client::Hello{Role::overlay, {}, {}}, R"({"type":"hello","role":"overlay"})"},
      {"hello full", client::Hello{Role::game, GameId("duck-game"), "t0k"},
       R"({"type":"hello","role":"game","game":"duck-game","token":"t0k"})"},
      {"join name only", client::JoinParty{.name = "Ann"}, R"({"type":"join_party","name":"Ann"})"},
      {"join empty library", client::JoinParty{.name = "Ann", .color = "#ff8800", .library = {}},
       R"({"type":"join_party","name":"Ann","color":"#ff8800"})"},
      {"join full", client::JoinParty{"Ann", 2, "#ff8800", R"({"v":1})", {GameId("jumpy")}},
       R"({"type":"join_party","name":"Ann","seat":2,"color":"#ff8800","avatar":"{\"v\":1}","library":["jumpy"]})"},
      {"leave", client::LeaveParty{pid(p1)},
       R"({"type":"leave_party","player_id":"6f1c2d3e-4b5a-4c6d-8e7f-0123456789ab"})"},
      {"rename upper-case id and awkward name",
       client::RenamePlayer{pid("6F1C2D3E-4B5A-4C6D-8E7F-0123456789AB"),
                            "A \"q\" \\ \n\t\x01\x1f \xF0\x9F\x8E\xAE \xC3\xA9"},
       "{\"type\":\"rename_player\",\"player_id\":\"6f1c2d3e-4b5a-4c6d-8e7f-0123456789ab\","
       "\"name\":\"A \\\"q\\\" \\\\ \\n\\t\\u0001\\u001f \xF0\x9F\x8E\xAE \xC3\xA9\"}"},
      {"color", client::SetPlayerColor{pid(p1), "#00ff00"},
       R"({"type":"set_player_color","player_id":"6f1c2d3e-4b5a-4c6d-8e7f-0123456789ab","color":"#00ff00"})"},
      {"avatar", client::SetPlayerAvatar{pid(p1), R"({"px":[null]})"},
       R"({"type":"set_player_avatar","player_id":"6f1c2d3e-4b5a-4c6d-8e7f-0123456789ab","avatar":"{\"px\":[null]}"})"},
      {"assign ai", client::AssignSeat{3, SeatOccupant::ai()},
       R"({"type":"assign_seat","seat":3,"occupant":{"kind":"ai"}})"},
      {"assign local", client::AssignSeat{0, SeatOccupant::local(pid(p1))},
       R"({"type":"assign_seat","seat":0,"occupant":{"kind":"local","player_id":"6f1c2d3e-4b5a-4c6d-8e7f-0123456789ab"}})"},
      {"assign remote empty", client::AssignSeat{255, SeatOccupant::empty()},
       R"({"type":"assign_seat","seat":255,"occupant":{"kind":"empty"}})"},
      {"swap", client::SwapSeats{0, 2}, R"({"type":"swap_seats","a":0,"b":2})"},
      {"playlist",
       client::SetPlaylist{{{GameId("jumpy"), "Jumpy"}, {GameId("duck-game"), "Duck Game"}}},
       R"({"type":"set_playlist","entries":[{"game":"jumpy","title":"Jumpy"},{"game":"duck-game","title":"Duck Game"}]})"},
      {"playlist empty", client::SetPlaylist{}, R"({"type":"set_playlist","entries":[]})"},
      {"next", client::Next{}, R"({"type":"next"})"},
      {"play next", client::PlayNext{GameId("jumpy")}, R"({"type":"play_next","game":"jumpy"})"},
      {"pause", client::Pause{}, R"({"type":"pause"})"},
      {"resume", client::Resume{}, R"({"type":"resume"})"},
      {"open", client::OpenOverlay{}, R"({"type":"open_overlay"})"},
      {"close", client::CloseOverlay{}, R"({"type":"close_overlay"})"},
      {"vote", client::Vote{pid(p1), VoteOption::next_game},
       R"({"type":"vote","player_id":"6f1c2d3e-4b5a-4c6d-8e7f-0123456789ab","option":"next_game"})"},
      {"set setting without game", client::SetSetting{{}, "rounds", std::int64_t{-3}},
       R"({"type":"set_setting","key":"rounds","value":-3})"},
      {"set setting bool", client::SetSetting{GameId("jumpy"), "fast", true},
       R"({"type":"set_setting","game":"jumpy","key":"fast","value":true})"},
      {"set setting text", client::SetSetting{GameId("jumpy"), "map", std::string("moon")},
       R"({"type":"set_setting","game":"jumpy","key":"map","value":"moon"})"},
      {"ready", client::Ready{sid(s1)},
       R"({"type":"ready","session":"00112233-4455-6677-8899-aabbccddeeff"})"},
      {"finished", client::Finished{sid(s1)},
       R"({"type":"finished","session":"00112233-4455-6677-8899-aabbccddeeff"})"},
      {"progress", client::Progress{sid(s1), 100, "Loading"},
       R"({"type":"progress","session":"00112233-4455-6677-8899-aabbccddeeff","percent":100,"label":"Loading"})"},
      {"progress no label", client::Progress{sid(s1), 0, {}},
       R"({"type":"progress","session":"00112233-4455-6677-8899-aabbccddeeff","percent":0})"},
      {"request overlay", client::RequestOverlay{}, R"({"type":"request_overlay"})"},
      {"request start", client::RequestStart{}, R"({"type":"request_start"})"},
      {"declare settings",
       client::DeclareSettings{{
           {"rounds", "Rounds", {}, NumberSetting{3, 1, INT64_MAX}},
           {"gravity", "Gravity", "How hard things fall", NumberSetting{-1, INT64_MIN, 0}},
           {"fast", "Fast", {}, ToggleSetting{true}},
           {"map", "Map", {}, ChoiceSetting{"moon", {"moon", "mars"}}},
       }},
       R"({"type":"declare_settings","settings":[)"
       R"({"key":"rounds","label":"Rounds","kind":"number","default":3,"min":1,"max":9223372036854775807},)"
       R"({"key":"gravity","label":"Gravity","description":"How hard things fall","kind":"number","default":-1,"min":-9223372036854775808,"max":0},)"
       R"({"key":"fast","label":"Fast","kind":"toggle","default":true},)"
       R"({"key":"map","label":"Map","kind":"choice","default":"moon","options":["moon","mars"]}]})"},
  };
  // One flag for each alternative of ClientMessage, sized from the variant itself. A newly added
  // alternative gets a flag automatically, which stays false and fails the check after the loop
  // until a case is added for it.
  bool seen[std::variant_size_v<ClientMessage>] = {};
  for (const Encoded& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_json(c.message), c.text);
    // Takes the type from the expected text, so message_type and the written type field cannot
    // drift apart.
    EXPECT_EQ(message_type(c.message), json::parse(c.text)->find("type")->as_string());
    seen[c.message.index()] = true;
  }
  for (bool s : seen) EXPECT_TRUE(s);
}

TEST(Encode, DaemonMessagesHaveTheirExactTextAndDecodeBack) {
  // The empty party shows which fields are written without content: library, connected_games and
  // installs appear as [], and open and overlay_open as false. The sessions, warming, current,
  // decided and an empty settings list are left out, and decoding must restore them as unset or
  // empty.
  const struct {
    std::string_view name;
    ServerMessage message;
    std::string_view text;
  } cases[] = {
      {"start", server::Start{sid(s1)},
       R"({"type":"start","session":"00112233-4455-6677-8899-aabbccddeeff"})"},
      {"lobby focus", server::LobbyFocus{true}, R"({"type":"lobby_focus","active":true})"},
      {"setting changed", server::SettingChanged{GameId("jumpy"), "rounds", std::int64_t{5}},
       R"({"type":"setting_changed","game":"jumpy","key":"rounds","value":5})"},
      {"error", server::Error{"bad \"thing\""}, R"({"type":"error","message":"bad \"thing\""})"},
      {"empty party", server::PartyState{},
       R"({"type":"party_state","party":{"players":[],"seats":[],"playlist":{"entries":[]},)"
       R"("history":[],"vote":{"open":false,"positions":[]},"overlay_open":false,"library":[],)"
       R"("connected_games":[],"installs":[]}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_json(c.message), c.text);
    // Compares the expected object directly with a message, which is equal only if it holds a
    // value, so a refused text fails here without being dereferenced.
    EXPECT_EQ(decode_server_message(c.text), c.message);
  }

  // Every part of a party, each optional part present, comes back as it was written.
  PartySnapshot party;
  party.players = {{pid(p1), "Zoë \"Z\"", "#123456", R"({"v":1})", {GameId("jumpy")}},
                   {pid(p2), "B", {}, {}, {}}};
  party.seats = {{0, SeatOccupant::local(pid(p1)), "pad-1"}, {1, SeatOccupant::ai(), {}}};
  party.playlist = {{{GameId("jumpy"), "Jumpy"}}, 0};
  party.active_session = SessionInfo{sid(s1), GameId("jumpy"), SessionPhase::running, 40, "Level"};
  // Has neither progress nor label, so both the filled and the bare form of a session are covered.
  party.warm_session = SessionInfo{sid(s1), GameId("jumpy"), SessionPhase::ready, {}, {}};
  party.history = {GameId("jumpy")};
  party.vote = {true, {{pid(p1), VoteOption::skip}}, VoteOption::quit};
  party.overlay_open = true;
  party.library = {{GameId("jumpy"), "Jumpy", "Hop", "c.png", "#fff", "🐸", "1-4", 1, 4, 2,
                    LaunchSpec{"jumpy", {"--tv"}, "/games", {{"A", "1"}}}}};
  party.connected_games = {GameId("jumpy")};
  party.warming = PlaylistEntry{GameId("jumpy"), "Jumpy"};
  // The value n has no spec of its own and must still come back: values are not matched against
  // the specs when decoding.
  party.settings = {{GameId("jumpy"),
                     {{"fast", "Fast", "Quick", ToggleSetting{true}},
                      {"map", "Map", {}, ChoiceSetting{"moon", {"moon", "mars"}}}},
                     {{"fast", false}, {"map", std::string("mars")}, {"n", std::int64_t{-2}}}}};
  party.installs = {{GameId("jumpy"), "Jumpy", InstallState::downloading, 50, "Half"}};
  // With the table above, this covers the ten server message types. Welcome carries the whole
  // party, while Prepare reuses its seats and players outside a party.
  const std::vector<ServerMessage> messages = {
      server::Welcome{3, party},
      server::Prepare{sid(s1), GameId("jumpy"), party.seats, party.players}, server::Pause{sid(s1)},
      server::Resume{sid(s1)}, server::Dispose{sid(s1)}};
  for (const ServerMessage& message : messages) {
    SCOPED_TRACE(message_type(message));
    auto decoded = decode_server_message(to_json(message));
    ASSERT_TRUE(decoded) << decoded.error().message();
    // Compares messages and not text, so a field that the encoder dropped shows up as a
    // difference.
    EXPECT_EQ(*decoded, message);
  }
}

TEST(Types, IdsCompareHashAndPrint) {
  EXPECT_EQ(pid(p1), pid("6F1C2D3E-4B5A-4C6D-8E7F-0123456789AB"));
  // Equal ids must hash alike, or a lookup in an unordered container would miss an id written in
  // another case.
  EXPECT_EQ(std::hash<PlayerId>{}(pid(p1)),
            std::hash<PlayerId>{}(pid("6F1C2D3E-4B5A-4C6D-8E7F-0123456789AB")));
  EXPECT_EQ(pid(p1).debug(), "PlayerId(6f1c2d3e-4b5a-4c6d-8e7f-0123456789ab)");
  EXPECT_EQ(GameId("duck-game").text(), "duck-game");
  // Unlike player ids, game ids are plain text and differ by case.
  EXPECT_NE(GameId("duck-game"), GameId("Duck-game"));
  EXPECT_EQ(debug_name(SessionPhase::created), "Created");
  EXPECT_EQ(debug_name(SessionPhase::disposed), "Disposed");
  // Among these are an id one digit short, one a digit too long, and one of the right length that
  // ends in g, which is not a hexadecimal digit.
  for (std::string_view bad :
       {"", "6f1c2d3e-4b5a-4c6d-8e7f-0123456789a", "6f1c2d3e-4b5a-4c6d-8e7f-0123456789abc",
        "6f1c2d3e-4b5a-4c6d-8e7f-0123456789ag", "not a uuid"}) {
    EXPECT_FALSE(PlayerId::parse(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace tovaro::protocol
