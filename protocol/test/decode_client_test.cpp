/*
 * Pins down which JSON texts `decode_client_message` turns into typed messages and which it
 * refuses. The first test compares decoded fields for some messages and checks plain acceptance
 * for others. The second pairs each refused text with a fragment its error must contain, and
 * checks the flag that sets an unread message type apart from a malformed message.
 */
#include <gtest/gtest.h>

#include <tovaro/protocol/messages.hpp>

namespace tovaro::protocol {
namespace {

TEST(DecodeClient, ReadsTheMessagesAHostActsOn) {
  // Here `type` follows other members and `x` matches nothing checked below, so decoding must
  // depend neither on member order nor on the absence of extras. The omitted avatar must come out
  // as nullopt, not as an empty string.
  auto join = decode_client_message(
      R"({"library":["jumpy"],"name":"Zoë","type":"join_party","seat":2,"color":"#ff0000","x":1})");
  ASSERT_TRUE(join) << join.error().message;
  auto& j = std::get<client::JoinParty>(*join);
  EXPECT_EQ(j.name, "Zoë");
  EXPECT_EQ(j.seat, SeatIndex{2});
  EXPECT_EQ(j.color, "#ff0000");
  EXPECT_EQ(j.avatar, std::nullopt);
  EXPECT_EQ(j.library, std::vector<GameId>{GameId("jumpy")});

  // The id goes in with upper-case 6F1C and must come back as 6f1c: it is held as a UUID value and
  // printed in lower case.
  auto vote = decode_client_message(
      R"({"type":"vote","player_id":"6F1C0000-0000-4000-8000-000000000001","option":"next_game"})");
  ASSERT_TRUE(vote) << vote.error().message;
  EXPECT_EQ(std::get<client::Vote>(*vote).option, VoteOption::next_game);
  EXPECT_EQ(std::get<client::Vote>(*vote).player_id.to_string(),
            "6f1c0000-0000-4000-8000-000000000001");

  // The second entry gives its title before its game, so entries are matched by member name, while
  // their order in the array is kept.
  auto playlist = decode_client_message(
      R"({"type":"set_playlist","entries":[{"game":"jumpy","title":"Jumpy"},{"title":"K","game":"crumb-kart"}]})");
  ASSERT_TRUE(playlist) << playlist.error().message;
  EXPECT_EQ(std::get<client::SetPlaylist>(*playlist).entries,
            (std::vector<PlaylistEntry>{{GameId("jumpy"), "Jumpy"}, {GameId("crumb-kart"), "K"}}));

  // The JSON kind of `value` picks the alternative: 5 becomes an int64, true a bool, "Rooftops" a
  // string. Leaving out `game` is allowed and gives nullopt.
  for (const auto& [text, expected] :
       std::initializer_list<std::pair<std::string_view, client::SetSetting>>{
           {R"({"type":"set_setting","game":"jumpy","key":"rounds","value":5})",
            {GameId("jumpy"), "rounds", std::int64_t{5}}},
           {R"({"type":"set_setting","key":"fast","value":true})", {std::nullopt, "fast", true}},
           {R"({"type":"set_setting","game":"jumpy","key":"arena","value":"Rooftops"})",
            {GameId("jumpy"), "arena", std::string("Rooftops")}},
       }) {
    auto set = decode_client_message(text);
    ASSERT_TRUE(set) << text << ": " << set.error().message;
    EXPECT_EQ(std::get<client::SetSetting>(*set), expected) << text;
  }

  // Only acceptance is checked for these; a wrongly decoded field would go unnoticed here.
  for (
      std::string_view text :
      {R"({"type":"hello","role":"overlay"})", R"({"type":"next"})", R"({"type":"open_overlay"})",
       R"({"type":"close_overlay"})", R"({"type":"play_next","game":"jumpy"})",
       R"({"type":"rename_player","player_id":"6f1c0000-0000-4000-8000-000000000001","name":"A"})"}) {
    EXPECT_TRUE(decode_client_message(text)) << text;
  }
}

TEST(DecodeClient, RefusesWhatItCannotRead) {
  struct Case {
    std::string_view text;
    // Matched as a substring, so the rest of the error's wording may change without breaking the
    // case.
    std::string_view error_part;
  };
  // A repeated member is refused even when both values agree, as the doubled join_party type
  // shows. The values 2.5 and null are neither integer, boolean nor string, so no setting value
  // fits them.
  for (const Case& c : std::initializer_list<Case>{
           {"not json", ""},
           {"[1]", "object"},
           {R"({"name":"A"})", "missing field `type`"},
           {R"({"type":"join_party"})", "missing field `name`"},
           {R"({"type":"join_party","name":"A","name":"B"})", "duplicate field `name`"},
           {R"({"type":"join_party","type":"join_party","name":"A"})", "duplicate field `type`"},
           {R"({"type":"join_party","name":"A","seat":256})", "seat"},
           {R"({"type":"join_party","name":7})", "name"},
           {R"({"type":"leave_party","player_id":"nope"})", "UUID"},
           {R"({"type":"vote","player_id":"6f1c0000-0000-4000-8000-000000000001","option":"x"})",
            "vote option"},
           {R"({"type":"set_playlist"})", "missing field `entries`"},
           {R"({"type":"set_playlist","entries":{}})", "entries"},
           {R"({"type":"set_playlist","entries":[{"game":"jumpy"}]})", "missing field `title`"},
           {R"({"type":"set_setting","key":"rounds"})", "missing field `value`"},
           {R"({"type":"set_setting","key":"rounds","value":2.5})", "untagged enum SettingValue"},
           {R"({"type":"set_setting","key":"rounds","value":null})", "untagged enum SettingValue"},
           {R"({"type":"assign_seat","seat":0,"occupant":{"kind":"ai"}})", "assign_seat"},
           {R"({"type":"welcome"})", "welcome"},
       }) {
    auto result = decode_client_message(c.text);
    // This has to stop the test: the checks below call `error()`, which is only valid on a result
    // that holds no message.
    ASSERT_FALSE(result) << c.text;
    EXPECT_NE(result.error().message.find(c.error_part), std::string::npos)
        << c.text << " -> " << result.error().message;
    // Only a well-formed message of a type not read here is an unread type.
    EXPECT_EQ(result.error().unread_type,
              c.error_part == "assign_seat" || c.error_part == "welcome")
        << c.text;
  }
}

}  // namespace
}  // namespace tovaro::protocol
