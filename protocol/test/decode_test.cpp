/*
 * Tests decode_server_message on whole frames: first a table of texts that must give an exact
 * message or an exact error, then a run of randomly damaged frames. Small helpers wrap a fragment
 * into a complete frame. The text they put before the fragment counts towards the columns in the
 * expected errors, so a change to a helper or to min_party can shift the columns of the cases
 * built on it. The full_party text and expected_full_party describe the same snapshot and have to
 * change together.
 */
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <tovaro/protocol/messages.hpp>

#include "ids.hpp"

namespace tovaro::protocol {
namespace {

using namespace test;

// The smallest acceptable party: its five required fields.
const std::string min_party =
    R"({"players":[],"seats":[],"playlist":{"entries":[]},"history":[],"vote":{"positions":[]}})";

// The text before the party is 30 bytes long, so the party's opening brace is at column 31, where
// the case without a vote expects its error. Byte n of the party is at column 30 + n of the frame.
std::string party_state(std::string_view party) {
  return R"({"type":"party_state","party":)" + std::string(party) + "}";
}

// `min_party` with `fields` (a comma-led list of members) added before its closing brace.
std::string party_with(std::string_view fields) {
  // min_party is 88 bytes and 87 remain without its closing brace, so the added fields start at
  // column 30 + 87 + 1 = 118. In the overlay_open null case the comma is at 118, the key and its
  // colon take 119 to 133, and the refused null is at 134.
  return party_state(min_party.substr(0, min_party.size() - 1) + std::string(fields) + "}");
}

// A snapshot that uses every record and field, laid out over several lines.
const std::string full_party = R"({"type":"welcome","protocol_version":3,"party":{
 "players":[
  {"id":"6F1C2D3E-4B5A-4C6D-8E7F-0123456789AB","name":"Ann \"A\" \u00e9 🎮","color":"#ff8800",
   "avatar":"{\"v\":1,\"w\":16,\"h\":16,\"px\":[null,\"#000000\"]}","library":["jumpy"],"mood":"x"},
  {"id":"a0000000-0000-4000-8000-000000000002","name":"Bo","color":null,"avatar":null}],
 "seats":[
  {"index":0,"occupant":{"player_id":"6f1c2d3e-4b5a-4c6d-8e7f-0123456789ab","kind":"local"},
   "controller":"pad-1"},
  {"index":1,"occupant":{"kind":"remote","player_id":"a0000000-0000-4000-8000-000000000002"}},
  {"index":2,"occupant":{"kind":"ai","player_id":"ignored","player_id":2},"controller":null},
  {"index":255,"occupant":{"kind":"empty","extra":[1,{}]}}],
 "playlist":{"entries":[{"game":"jumpy","title":"Jumpy"},{"game":"duck-game","title":"Duck"}],
  "current":1},
 "active_session":{"id":"00112233-4455-6677-8899-aabbccddeeff","game":"jumpy","phase":"running",
  "progress":40,"progress_label":"Loading"},
 "warm_session":null,
 "history":["duck-game"],
 "vote":{"open":true,"positions":[["6f1c2d3e-4b5a-4c6d-8e7f-0123456789ab","next_game"]],
  "decided":"quit"},
 "overlay_open":true,
 "library":[{"id":"jumpy","title":"Jumpy","tagline":"Hop","cover":"c.png","color":"#00ff00",
   "emoji":"🐸","players":"1-4","min_players":1,"max_players":4,"best_players":2,
   "launch":{"command":"/bin/jumpy","args":["--tv"],"cwd":"/tmp","env":{"B":"2","A":"1"}}},
  {"id":"duck-game","title":"Duck"}],
 "connected_games":["jumpy"],
 "warming":{"game":"duck-game","title":"Duck"},
 "settings":[{"game":"jumpy","specs":[
   {"key":"fast","label":"Fast","kind":"toggle","default":false,"unit":"none"},
   {"kind":"number","key":"rounds","label":"Rounds","description":"How many","default":3,
    "min":-9223372036854775808,"max":9223372036854775807},
   {"key":"map","label":"Map","kind":"choice","default":"moon","options":["moon","mars"]}],
  "values":{"rounds":5,"fast":true,"map":"mars"}}],
 "installs":[{"game":"duck-game","title":"Duck","state":"downloading","percent":12,"label":"1 MB"}],
 "future":{"anything":[true,null]}},
"unknown":1})";

// Filled mostly by position, so values follow the order of the struct fields and not the order of
// the JSON keys. Keys in the text that have no place here, such as mood, unit, future and unknown,
// must be skipped without an error.
PartySnapshot expected_full_party() {
  PartySnapshot p;
  p.players = {{pid(p1),
                "Ann \"A\" \xC3\xA9 \xF0\x9F\x8E\xAE",
                "#ff8800",
                R"({"v":1,"w":16,"h":16,"px":[null,"#000000"]})",
                {GameId("jumpy")}},
               {pid(p2), "Bo", std::nullopt, std::nullopt, {}}};
  // The first occupant has player_id before kind, so the kind cannot be assumed to be known when
  // the id is met. The ai occupant has player_id twice, once as a non-UUID string and once as a
  // number; neither the bad values nor the repetition may cause an error, because that kind takes
  // no player. A null controller and an absent one both end up unset.
  p.seats = {{0, SeatOccupant::local(pid(p1)), "pad-1"},
             {1, SeatOccupant::remote(pid(p2)), std::nullopt},
             {2, SeatOccupant::ai(), std::nullopt},
             {255, SeatOccupant::empty(), std::nullopt}};
  p.playlist = {{{GameId("jumpy"), "Jumpy"}, {GameId("duck-game"), "Duck"}}, 1};
  // The text also has warm_session as null. It is not set here, so null must give the same result
  // as leaving the key out.
  p.active_session = SessionInfo{sid(s1), GameId("jumpy"), SessionPhase::running, 40, "Loading"};
  p.history = {GameId("duck-game")};
  // In the text a position is a two-item array of player id and option, not an object with named
  // fields.
  p.vote = {true, {{pid(p1), VoteOption::next_game}}, VoteOption::quit};
  p.overlay_open = true;
  // The text gives env as B then A and this lists A then B: the order of the keys in the text must
  // not affect the result. The second game has only an id and a title, so its other fields must
  // keep their defaults.
  p.library = {
      GameMeta{GameId("jumpy"), "Jumpy", "Hop", "c.png", "#00ff00", "\xF0\x9F\x90\xB8", "1-4", 1, 4,
               2, LaunchSpec{"/bin/jumpy", {"--tv"}, "/tmp", {{"A", "1"}, {"B", "2"}}}},
      GameMeta{.id = GameId("duck-game"), .title = "Duck"}};
  p.connected_games = {GameId("jumpy")};
  p.warming = PlaylistEntry{GameId("duck-game"), "Duck"};
  // Each value is written in the exact type it must decode to: 5 as a signed 64-bit integer, true
  // as a boolean, mars as a string. The limits of rounds are the two ends of the signed 64-bit
  // range, so a reader that went through a double would lose the upper one. Specs may have kind
  // before or after key and label.
  p.settings = {
      GameSettings{GameId("jumpy"),
                   {{"fast", "Fast", std::nullopt, ToggleSetting{false}},
                    {"rounds", "Rounds", "How many", NumberSetting{3, INT64_MIN, INT64_MAX}},
                    {"map", "Map", std::nullopt, ChoiceSetting{"moon", {"moon", "mars"}}}},
                   {{"rounds", std::int64_t{5}}, {"fast", true}, {"map", std::string("mars")}}}};
  p.installs = {{GameId("duck-game"), "Duck", InstallState::downloading, 12, "1 MB"}};
  return p;
}

// One frame and its outcome. A set message means the frame must be accepted, and error is then not
// looked at; an unset message means it must be refused with error.
struct Case {
  std::string_view name;
  // Owns its bytes, since many cases join pieces at run time and a view of such a temporary would
  // dangle.
  std::string text;
  std::optional<ServerMessage> message;  // the decoded message, when accepted
  // Includes the position, counted from 1. A missing field is reported at the opening brace of the
  // object that lacks it, a repeated one at its second key, and a wrong value at the start of that
  // value.
  std::string_view error = "";           // the whole error text, when refused
};

// Uses the same game and key as setting_text, so that a case differs only in the value.
server::SettingChanged setting(SettingValue value) {
  return {GameId("jumpy"), "k", std::move(value)};
}

// The value goes in as raw JSON, so a string has to bring its own quotes: 3 gives an integer, "3"
// with quotes gives a string. It starts at column 60, which is where the refused settings report
// their error.
std::string setting_text(std::string_view value) {
  return R"({"type":"setting_changed","game":"jumpy","key":"k","value":)" + std::string(value) +
         "}";
}

// Limits are tested on both sides: protocol version 4294967295 is accepted and 4294967296 refused,
// and a setting may be -2^63 but not 2^63. For nesting, the outer object is level 1 and the first
// of the 128 brackets is at column 35. The 127th bracket reaches level 128, and the 128th, at
// column 35 + 127 = 162, is one too deep.
TEST(Decode, AcceptsAndRefusesFrames) {
  PartySnapshot one_player;
  one_player.players = {{pid(p1), "Ann", std::nullopt, std::nullopt, {}}};
  // The matching text has min_players as null, which must leave the field as unset as if the key
  // were absent.
  PartySnapshot bare_game;
  bare_game.library = {GameMeta{.id = GameId("jumpy"), .title = "Jumpy"}};

  // Null is not treated alike everywhere. It stands for an unset value in optional fields such as
  // color, controller and min_players, but a player's library, overlay_open and a choice's options
  // refuse it, although the first two of these may be left out altogether. Unknown keys are
  // skipped whatever they hold, but their content still counts towards the nesting limit, as the
  // too deep case shows with its key x.
  const Case cases[] = {
      // accepted
      {"everything", full_party, server::Welcome{3, expected_full_party()}},
      {"tag last", R"({"party":)" + min_party + R"(,"type":"party_state"})", server::PartyState{}},
      {"largest protocol version",
       R"({"type":"welcome","protocol_version":4294967295,"party":)" + min_party + "}",
       server::Welcome{4294967295u, {}}},
      {"player without library",
       party_state(R"({"players":[{"name":"Ann","id":"6f1c2d3e-4b5a-4c6d-8e7f-0123456789ab"}],)"
                   R"("seats":[],"playlist":{"entries":[]},"history":[],"vote":{"positions":[]}})"),
       server::PartyState{one_player}},
      {"five fields and unknown keys", party_with(R"(,"overlay_open":false,"x":null)"),
       server::PartyState{}},
      {"game with id and title only",
       party_with(R"(,"library":[{"id":"jumpy","title":"Jumpy","min_players":null}])"),
       server::PartyState{bare_game}},
      {"setting true", setting_text("true"), setting(true)},
      {"setting 3", setting_text("3"), setting(std::int64_t{3})},
      {"setting -9223372036854775808", setting_text("-9223372036854775808"), setting(INT64_MIN)},
      {"setting \"3\"", setting_text(R"("3")"), setting(std::string("3"))},
      {"prepare",
       R"({"type":"prepare","session":"00112233-4455-6677-8899-AABBCCDDEEFF","game":"jumpy",)"
       R"("seats":[{"index":1,"occupant":{"kind":"empty"}}],"players":[]})",
       server::Prepare{sid(s1), GameId("jumpy"), {{1, SeatOccupant::empty(), std::nullopt}}, {}}},
      {"start", R"({"type":"start","session":"00112233-4455-6677-8899-aabbccddeeff"})",
       server::Start{sid(s1)}},
      {"pause", R"({"session":"00112233-4455-6677-8899-aabbccddeeff","type":"pause"})",
       server::Pause{sid(s1)}},
      {"resume", R"({"type":"resume","session":"00112233-4455-6677-8899-aabbccddeeff"})",
       server::Resume{sid(s1)}},
      {"dispose", R"({"type":"dispose","session":"00112233-4455-6677-8899-aabbccddeeff","x":1})",
       server::Dispose{sid(s1)}},
      {"lobby focus", R"({"type":"lobby_focus","active":true})", server::LobbyFocus{true}},
      {"error", R"({"type":"error","message":"no such player"})", server::Error{"no such player"}},
      {"white space around", " \n{\"type\":\"lobby_focus\",\"active\":false}\n ",
       server::LobbyFocus{false}},

      // refused
      {"protocol version -1",
       R"({"type":"welcome","protocol_version":-1,"party":)" + min_party + "}", std::nullopt,
       R"(invalid value: -1, expected an integer from 0 to 4294967295 at line 1, column 38)"},
      {"protocol version 2^32",
       R"({"type":"welcome","protocol_version":4294967296,"party":)" + min_party + "}",
       std::nullopt,
       R"(invalid value: 4294967296, expected an integer from 0 to 4294967295 at line 1, column 38)"},
      {"hello from the daemon", R"({"type":"hello","role":"overlay"})", std::nullopt,
       R"(unknown variant "hello", expected one of `welcome`, `party_state`, `prepare`, `start`, `pause`, `resume`, `dispose`, `setting_changed`, `lobby_focus`, `error` at line 1, column 9)"},
      {"lobby focus \"true\"", R"({"type":"lobby_focus","active":"true"})", std::nullopt,
       R"(invalid type: expected a boolean, found a string at line 1, column 32)"},
      {"null library",
       party_state(R"({"players":[{"id":"6f1c2d3e-4b5a-4c6d-8e7f-0123456789ab","name":"A",)"
                   R"("library":null}],"seats":[],"playlist":{"entries":[]},"history":[],)"
                   R"("vote":{"positions":[]}})"),
       std::nullopt, R"(invalid type: expected an array, found null at line 1, column 109)"},
      {"player without id",
       party_state(R"({"players":[{"name":"A"}],"seats":[],"playlist":{"entries":[]},)"
                   R"("history":[],"vote":{"positions":[]}})"),
       std::nullopt, R"(missing field `id` at line 1, column 43)"},
      {"player without name",
       party_state(R"({"players":[{"id":"6f1c2d3e-4b5a-4c6d-8e7f-0123456789ab"}],"seats":[],)"
                   R"("playlist":{"entries":[]},"history":[],"vote":{"positions":[]}})"),
       std::nullopt, R"(missing field `name` at line 1, column 43)"},
      {"party without vote",
       party_state(R"({"players":[],"seats":[],"playlist":{"entries":[]},"history":[]})"),
       std::nullopt, R"(missing field `vote` at line 1, column 31)"},
      {"party without history",
       party_state(
           R"({"players":[],"seats":[],"playlist":{"entries":[]},"vote":{"positions":[]}})"),
       std::nullopt, R"(missing field `history` at line 1, column 31)"},
      {"vote without positions",
       party_state(R"({"players":[],"seats":[],"playlist":{"entries":[]},"history":[],)"
                   R"("vote":{"open":true}})"),
       std::nullopt, R"(missing field `positions` at line 1, column 102)"},
      {"overlay_open null", party_with(R"(,"overlay_open":null)"), std::nullopt,
       R"(invalid type: expected a boolean, found null at line 1, column 134)"},
      {"setting 3.5", setting_text("3.5"), std::nullopt,
       R"(data did not match any variant of untagged enum SettingValue at line 1, column 60)"},
      {"setting null", setting_text("null"), std::nullopt,
       R"(data did not match any variant of untagged enum SettingValue at line 1, column 60)"},
      {"setting 2^63", setting_text("9223372036854775808"), std::nullopt,
       R"(data did not match any variant of untagged enum SettingValue at line 1, column 60)"},
      {"setting array", setting_text("[]"), std::nullopt,
       R"(data did not match any variant of untagged enum SettingValue at line 1, column 60)"},
      {"number spec without min",
       party_with(R"(,"settings":[{"game":"g","values":{},"specs":[)"
                  R"({"key":"r","label":"R","kind":"number","default":3,"max":9}]}])"),
       std::nullopt, R"(missing field `min` at line 1, column 164)"},
      {"number spec with 3.0",
       party_with(R"(,"settings":[{"game":"g","values":{},"specs":[)"
                  R"({"key":"r","label":"R","kind":"number","default":3.0,"min":1,"max":9}]}])"),
       std::nullopt,
       R"(invalid type: expected a signed 64-bit integer, found a number at line 1, column 213)"},
      {"unknown setting kind",
       party_with(R"(,"settings":[{"game":"g","values":{},"specs":[)"
                  R"({"key":"r","label":"R","kind":"slider"}]}])"),
       std::nullopt,
       R"(unknown variant "slider", expected one of `toggle`, `number`, `choice` at line 1, column 194)"},
      {"no type", R"({"active":true})", std::nullopt,
       R"(missing field `type` at line 1, column 1)"},
      {"type twice", R"({"type":"lobby_focus","active":true,"type":"lobby_focus"})", std::nullopt,
       R"(duplicate field `type` at line 1, column 37)"},
      {"type not a string", R"({"type":5})", std::nullopt,
       R"(invalid type: expected a string, found an integer at line 1, column 9)"},
      {"field twice", R"({"type":"lobby_focus","active":true,"active":false})", std::nullopt,
       R"(duplicate field `active` at line 1, column 37)"},
      {"nested field twice", party_with(R"(,"warming":{"game":"a","title":"A","game":"b"})"),
       std::nullopt, R"(duplicate field `game` at line 1, column 153)"},
      {"env key twice",
       party_with(
           R"(,"library":[{"id":"j","title":"J","launch":{"command":"c","env":{"A":"1","A":"2"}}}])"),
       std::nullopt, R"(duplicate key "A" at line 1, column 191)"},
      {"seat 256",
       party_state(R"({"players":[],"seats":[{"index":256,"occupant":{"kind":"ai"}}],)"
                   R"("playlist":{"entries":[]},"history":[],"vote":{"positions":[]}})"),
       std::nullopt,
       R"(invalid value: 256, expected an integer from 0 to 255 at line 1, column 63)"},
      {"percent -1",
       party_with(R"(,"installs":[{"game":"g","title":"G","state":"queued","percent":-1}])"),
       std::nullopt,
       R"(invalid value: -1, expected an integer from 0 to 255 at line 1, column 182)"},
      {"current -1",
       party_state(R"({"players":[],"seats":[],"playlist":{"entries":[],"current":-1},)"
                   R"("history":[],"vote":{"positions":[]}})"),
       std::nullopt,
       R"(invalid value: -1, expected a non-negative 64-bit integer at line 1, column 91)"},
      {"local without player",
       R"({"type":"prepare","session":"00112233-4455-6677-8899-aabbccddeeff","game":"g",)"
       R"("seats":[{"index":1,"occupant":{"kind":"local"}}],"players":[]})",
       std::nullopt, R"(missing field `player_id` at line 1, column 110)"},
      {"bad uuid", R"({"type":"start","session":"00112233-4455-6677-8899-aabbccddeefg"})",
       std::nullopt,
       R"(invalid value: "00112233-4455-6677-8899-aabbccddeefg", expected a UUID at line 1, column 27)"},
      {"unknown phase",
       party_with(
           R"(,"active_session":{"id":"00112233-4455-6677-8899-aabbccddeeff","game":"g","phase":"Running"})"),
       std::nullopt,
       R"(unknown variant "Running", expected one of `created`, `preparing`, `ready`, `running`, `paused`, `finished`, `disposed` at line 1, column 200)"},
      {"vote pair of three",
       party_state(
           R"({"players":[],"seats":[],"playlist":{"entries":[]},"history":[],)"
           R"("vote":{"positions":[["6f1c2d3e-4b5a-4c6d-8e7f-0123456789ab","skip","x"]]}})"),
       std::nullopt,
       R"(invalid length 3, expected a [player id, option] pair at line 1, column 116)"},
      {"too deep",
       R"({"type":"error","message":"m","x":)" + std::string(128, '[') + std::string(128, ']') +
           "}",
       std::nullopt, R"(nesting deeper than 128 levels at line 1, column 162)"},
      {"name not a string",
       party_state(R"({"players":[{"id":"6f1c2d3e-4b5a-4c6d-8e7f-0123456789ab","name":5}],)"
                   R"("seats":[],"playlist":{"entries":[]},"history":[],"vote":{"positions":[]}})"),
       std::nullopt, R"(invalid type: expected a string, found an integer at line 1, column 95)"},
      {"party not an object", R"({"type":"party_state","party":[]})", std::nullopt,
       R"(invalid type: expected an object, found an array at line 1, column 31)"},
      {"long bad uuid", R"({"type":"start","session":")" + std::string(80, 'x') + R"("})",
       std::nullopt,
       R"(invalid value: "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...", expected a UUID at line 1, column 27)"},
      {"unknown occupant kind",
       party_state(R"({"players":[],"seats":[{"index":0,"occupant":{"kind":"robot"}}],)"
                   R"("playlist":{"entries":[]},"history":[],"vote":{"positions":[]}})"),
       std::nullopt,
       R"(unknown variant "robot", expected one of `local`, `remote`, `ai`, `empty` at line 1, column 84)"},
      {"vote position not a pair",
       party_state(R"({"players":[],"seats":[],"playlist":{"entries":[]},"history":[],)"
                   R"("vote":{"positions":["skip"]}})"),
       std::nullopt, R"(invalid type: expected an array, found a string at line 1, column 116)"},
      {"unknown vote option",
       party_state(R"({"players":[],"seats":[],"playlist":{"entries":[]},"history":[],)"
                   R"("vote":{"positions":[["6f1c2d3e-4b5a-4c6d-8e7f-0123456789ab","maybe"]]}})"),
       std::nullopt,
       R"(unknown variant "maybe", expected one of `replay`, `skip`, `next_game`, `quit` at line 1, column 156)"},
      {"choice options null",
       party_with(R"(,"settings":[{"game":"g","values":{},"specs":[)"
                  R"({"key":"m","label":"M","kind":"choice","default":"a","options":null}]}])"),
       std::nullopt, R"(invalid type: expected an array, found null at line 1, column 227)"},
      {"values not an object", party_with(R"(,"settings":[{"game":"g","values":[],"specs":[]}])"),
       std::nullopt, R"(invalid type: expected an object, found an array at line 1, column 152)"},
      {"invalid UTF-8", "{\"type\":\"error\",\"message\":\"\xff\"}", std::nullopt,
       R"(syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last read: '"?' at line 1, column 28)"},
      {"not an object", "[]", std::nullopt,
       R"(invalid type: expected an object, found an array at line 1, column 1)"},
      {"not JSON", "{\"type\":", std::nullopt,
       R"(syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1, column 9)"},
      {"trailing text", R"({"type":"lobby_focus","active":true} {})", std::nullopt,
       R"(syntax error while parsing value - unexpected '{'; expected end of input at line 1, column 38)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decode_server_message(c.text);
    if (c.message) {
      // An ASSERT leaves the whole test, so cases after a failing one do not run. It is needed
      // here because the next line dereferences the result. The streamed text is evaluated only on
      // failure, when there is an error to read.
      ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
      // Compares inside EXPECT_TRUE so that a failure names the message type instead of having
      // GoogleTest print both values.
      EXPECT_TRUE(*decoded == *c.message) << "decoded a different " << message_type(*decoded);
    } else {
      ASSERT_FALSE(decoded.has_value()) << message_type(*decoded);
      // The whole text must match, so the order in which an unknown variant error lists the
      // accepted names is fixed here too.
      EXPECT_EQ(decoded.error().message(), c.error);
    }
  }
}

// Frames cut short or with bytes changed must decode to a message or an error, never crash.
TEST(Decode, SurvivesMutatedAndTruncatedFrames) {
  // The rounds take the seeds in turn, 2000 each. The first has every record, but most edits in
  // such a long text land far from one another; the short ones are hit more densely.
  const std::string seeds[] = {full_party, party_with(R"(,"warming":{"game":"a","title":"A"})"),
                               setting_text(R"("x")")};
  // Structural characters, pieces of numbers, escapes and literals, plus bytes that upset a text
  // reader: a continuation byte with no lead byte, a byte that UTF-8 never uses, and NUL. As this
  // is an array and not a string literal, std::size counts exactly the listed characters.
  const char replacements[] = {'{', '}', '[', ']',    '"',    ',',  ':', '\\', '0',
                               '-', 'e', ' ', '\x80', '\xff', '\0', 'n', 't'};
  // The fixed seed makes a failure repeatable. The C++ standard defines the output of mt19937, and
  // taking remainders directly avoids the library distributions, whose results may differ between
  // implementations.
  std::mt19937 random(20261216);
  int accepted = 0;
  for (int round = 0; round < 6000; ++round) {
    std::string text = seeds[round % std::size(seeds)];
    const int edits = 1 + static_cast<int>(random() % 4);
    // An erase or a cut can leave nothing, and the remainder by text.size() below would then
    // divide by zero, so the edits stop at an empty text. The empty text is still decoded.
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const std::size_t at = random() % text.size();
      switch (random() % 4) {
        case 0:
          text[at] = replacements[random() % std::size(replacements)];
          break;
        case 1:
          // Asks for 1 to 8 bytes; near the end, erase removes only what is left.
          text.erase(at, 1 + random() % 8);
          break;
        case 2:
          text.insert(at, 1, replacements[random() % std::size(replacements)]);
          break;
        default:
          // Keeps the bytes before the chosen place, so at least one is dropped; place 0 leaves an
          // empty text.
          text.resize(at);
          break;
      }
    }
    auto decoded = decode_server_message(text);
    if (decoded) {
      ++accepted;
    } else {
      // Either outcome is fine for a damaged frame, but a refusal must say why and give a line
      // counted from 1.
      EXPECT_FALSE(decoded.error().what.empty());
      EXPECT_GE(decoded.error().where.line, 1u);
    }
  }
  // At least one frame must have been refused, or the checks on errors above never ran. The bound
  // has to match the number of rounds.
  EXPECT_LT(accepted, 6000);
}

}  // namespace
}  // namespace tovaro::protocol
