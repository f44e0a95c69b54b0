// The party's queue and its games' settings from the phones and the host: the pure rules, and
// the routes against a fake daemon that keeps a party and answers every edit with it.

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "access.hpp"
#include "event_stream.hpp"
#include "queue.hpp"
#include "send_request.hpp"
#include "tovaro/protocol/messages.hpp"
#include "tovaro/server/server.hpp"
#include "tovaro/testing/fake_daemon.hpp"
#include "tovaro/testing/http_client.hpp"

namespace tovaro::server {
namespace {

using namespace std::chrono_literals;
using protocol::GameId;
using protocol::PlayerId;
using protocol::PlaylistEntry;
using tovaro::testing::FakeDaemon;
using tovaro::testing::Script;

// Profile "keyed" is claimed with this key in start(). A request for that profile passes only with
// "Authorization: Bearer " and this same text: without it the queue route answers 403, with it
// 204.
const std::string KEY = "phone-one-key_0123456789abcdefghijKLMNOPQ";

// Pads to two digits so that ids sort as text in number order: g09 comes before g10. The ten-phone
// test sorts its queue by game and depends on this.
std::string game_id(int n) {
  return (n < 10 ? "g0" : "g") + std::to_string(n);
}
// The id is padded but the title is not, so entry(1) is g01 with "Game 1". The library and the
// expected "set_playlist" frames use the same pair, so a change here must also be made in the
// frame texts below.
PlaylistEntry entry(int n) {
  return {GameId(game_id(n)), "Game " + std::to_string(n)};
}
// Keeps the order given, and repeats too: entries({5, 6, 5}) is a game that was played and then
// queued again.
std::vector<PlaylistEntry> entries(std::initializer_list<int> games) {
  std::vector<PlaylistEntry> out;
  for (int n : games) out.push_back(entry(n));
  return out;
}
// The last group of a UUID has twelve digits: ten zeros here and two from n. So n must stay within
// 0 to 99.
std::string player_uuid(int n) {
  return "aaaaaaaa-0000-4000-8000-0000000000" + std::string(n < 10 ? "0" : "") + std::to_string(n);
}
// The parse result is dereferenced without a check, which holds as long as player_uuid() gives a
// well-formed UUID.
PlayerId player(int n) {
  return *PlayerId::parse(player_uuid(n));
}

// Twelve players, 25 games; g01 declares a toggle, a number and a choice.
protocol::PartySnapshot party_with(std::vector<PlaylistEntry> playlist = {},
                                   std::optional<std::uint64_t> current = {}) {
  // `current` is an index into the playlist. Entries up to and including it have had their turn
  // and the ones after it wait; with no value the whole list waits. For g05, g06 and a current of
  // 0 only g06 waits; with 1, nothing does.
  protocol::PartySnapshot party;
  for (int n = 0; n < 12; ++n) party.players.push_back({player(n), "Guest " + std::to_string(n)});
  // Ending at 25 leaves g21 known to the library yet outside the lists of twenty below, while g99
  // is unknown and gets the 404.
  for (int n = 1; n <= 25; ++n)
    party.library.push_back({.id = entry(n).game, .title = entry(n).title});
  party.playlist = {std::move(playlist), current};
  // Only g01 has settings, so a change for g02 is answered with 404. The labels, the bounds 1 and
  // 10 and the options Moon and Sea come back word for word in the refusals that the route cases
  // compare.
  protocol::GameSettings settings{
      GameId("g01"),
      {{"fast", "Fast start", {}, protocol::ToggleSetting{false}},
       {"rounds", "Rounds", {}, protocol::NumberSetting{3, 1, 10}},
       {"arena", "Arena", {}, protocol::ChoiceSetting{"Moon", {"Moon", "Sea"}}}},
      {}};
  party.settings.push_back(std::move(settings));
  return party;
}

// apply_queue_edit() takes the list, the library and the credits, and gives back either the whole
// new list or a refusal with its status and text. The cases need no server, and all of them share
// one set of credits.
TEST(QueueRules, EditsAndTheirRefusals) {
  QueueCredits credits;
  // Player 1 has added three games and player 2 one; player 0 has added none and g07 is credited
  // to nobody. The refusals below depend on these differences, so a new credit here can change the
  // outcome of several cases.
  credits.added_by = {{GameId("g02"), player(1)},
                      {GameId("g03"), player(1)},
                      {GameId("g04"), player(1)},
                      {GameId("g06"), player(2)}};
  // Twenty waiting entries are the limit. With no current game all twenty wait and g21 is refused;
  // with a current of 0 only nineteen wait, so g21 goes in and the list grows to 21.
  std::vector<PlaylistEntry> twenty;
  for (int n = 1; n <= 20; ++n) twenty.push_back(entry(n));
  struct Case {
    std::string name;
    std::vector<PlaylistEntry> list;
    std::optional<std::uint64_t> current;
    QueueEdit edit;
    // Comparing the whole expected value checks the kind of outcome as well as its content: a list
    // where a refusal is due fails, and so does a refusal with another status or text.
    std::expected<std::vector<PlaylistEntry>, Refusal> result;
  };
  // Returns std::unexpected, which converts to the `result` type of any case, and copies the text
  // into the string that the refusal owns.
  auto no = [](http::status status, std::string_view text) {
    return std::unexpected(Refusal{status, std::string(text)});
  };
  // Only waiting entries count as duplicates or can be taken out. In "add after the played" g05 is
  // at index 0 and current is 1, so g05 may be queued again; in "waiting already" g06 is at index
  // 1 and current is 0, so a second g06 is refused. Moves keep to the waiting part as well: g02
  // right behind the playing g01 is already first.
  const Case cases[] = {
      {"add to nothing", {}, {}, AddToQueue{GameId("g05"), player(0)}, entries({5})},
      {"add after the played", entries({5, 6}), 1, AddToQueue{GameId("g05"), player(0)},
       entries({5, 6, 5})},
      {"not in the library",
       {},
       {},
       AddToQueue{GameId("g99"), player(0)},
       no(http::status::not_found, not_in_library_text)},
      {"waiting already", entries({5, 6}), 0, AddToQueue{GameId("g06"), player(0)},
       no(http::status::conflict, already_queued_text)},
      {"full",
       twenty,
       {},
       AddToQueue{GameId("g21"), player(0)},
       no(http::status::conflict, queue_full_text)},
      {"full after the played", twenty, 0, AddToQueue{GameId("g21"), player(0)},
       [&] {
         // Written as a lambda called on the spot, because the table needs the 21 entries as one
         // expression.
         auto e = twenty;
         e.push_back(entry(21));
         return e;
       }()},
      {"three waiting",
       entries({2, 3, 4}),
       {},
       AddToQueue{GameId("g05"), player(1)},
       no(http::status::conflict, guest_queue_full_text)},
      {"own entry out", entries({5, 2, 3}), 0, TakeOutOfQueue{GameId("g02"), player(1)},
       entries({5, 3})},
      {"another guest's",
       entries({2, 6}),
       {},
       TakeOutOfQueue{GameId("g06"), player(1)},
       no(http::status::forbidden, not_the_adder_text)},
      {"nobody's, by a guest",
       entries({7}),
       {},
       TakeOutOfQueue{GameId("g07"), player(1)},
       no(http::status::forbidden, not_the_adder_text)},
      {"played, not waiting", entries({2, 3}), 0, TakeOutOfQueue{GameId("g02"), player(1)},
       no(http::status::not_found, not_waiting_text)},
      {"the host takes any",
       entries({2, 6}),
       {},
       TakeOutOfQueue{GameId("g06"), std::nullopt},
       entries({2})},
      {"up", entries({1, 2, 3}), 0, MoveInQueue{GameId("g03"), true}, entries({1, 3, 2})},
      {"down", entries({2, 3}), {}, MoveInQueue{GameId("g02"), false}, entries({3, 2})},
      {"the head up", entries({1, 2, 3}), 0, MoveInQueue{GameId("g02"), true},
       no(http::status::conflict, first_already_text)},
      {"the last down",
       entries({2, 3}),
       {},
       MoveInQueue{GameId("g03"), false},
       no(http::status::conflict, last_already_text)},
  };
  // Held by value, since the party it is taken from is a temporary.
  const auto library = party_with().library;
  for (const Case& c : cases) {
    // Puts the case's name into a failure message; the line number is the same for every case.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(apply_queue_edit({c.list, c.current}, library, credits, c.edit), c.result);
  }
}

// Follows the credits through three functions: credit_queue_edit() writes and removes the adder,
// forget_departed() drops what belongs to games that have left, and credits_event() turns the rest
// into the event for the phones.
TEST(QueueRules, CreditsFollowTheEditsAndLeaveWithTheEntries) {
  QueueCredits credits;
  credit_queue_edit(credits, AddToQueue{GameId("g02"), player(1)});
  credit_queue_edit(credits, AddToQueue{GameId("g03"), player(2)});
  // Three games with three fates in forget_departed(): g02 is playing, g08 waits and g09 does
  // neither. g08 has no adder, which shows that settings credits do not depend on one.
  credits.settings_changed_by[GameId("g02")]["rounds"] = player(2);
  credits.settings_changed_by[GameId("g09")]["rounds"] = player(2);
  credits.settings_changed_by[GameId("g08")]["laps"] = player(1);
  // Taking g03 out removes its adder at once, without a call to forget_departed(); the credit for
  // g02 must be untouched.
  credit_queue_edit(credits, TakeOutOfQueue{GameId("g03"), player(2)});
  EXPECT_EQ(credits.added_by, (std::map<GameId, PlayerId>{{GameId("g02"), player(1)}}));
  // g02 started: its entry no longer waits, its settings stay while it plays; g09 is gone.
  const auto waiting = entries({8});
  // The two maps follow different rules. An adder is kept only while the entry waits, so g02 loses
  // player 1. Settings credits are also kept for the current game, so "rounds" of g02 survives,
  // and two of the three games remain.
  forget_departed(credits, waiting, GameId("g02"));
  EXPECT_TRUE(credits.added_by.empty());
  EXPECT_EQ(credits.settings_changed_by.size(), 2u);
  EXPECT_TRUE(credits.settings_changed_by.contains(GameId("g02")));
  EXPECT_TRUE(credits.settings_changed_by.contains(GameId("g08")));
  // Compares the full event text: the event name, one data line and the empty line that ends a
  // server-sent event. An empty map is written as {} and not left out, and g02 comes before g08.
  EXPECT_EQ(credits_event(credits),
            "event: credits\ndata: {\"queue_added_by\":{},\"settings_changed_by\":{\"g02\":{"
            "\"rounds\":\"" +
                player_uuid(2) + "\"},\"g08\":{\"laps\":\"" + player_uuid(1) + "\"}}}\n\n");
}

// A daemon that keeps a party: it takes "set_playlist" and "set_setting" and answers each with
// the party; with `stale_first`, a snapshot from before the edit comes first (one the daemon
// had sent before it read the edit).
class PartyKeeper {
 public:
  explicit PartyKeeper(protocol::PartySnapshot party, bool stale_first = false)
      : party_(std::move(party)), stale_first_(stale_first) {}

  // An empty result means that no answer is sent, as for a frame that cannot be decoded or a
  // message of another kind. The lock is held from decoding to encoding, so entries() on the
  // test's thread sees the party either before an edit or after it.
  std::vector<std::string> answer(const std::string& frame) {
    std::lock_guard lock(mutex_);
    auto message = protocol::decode_client_message(frame);
    if (!message) return {};
    // The hello is answered with a welcome that carries the party as it stands. This is how the
    // server learns the playlist, library and settings given to start().
    if (std::holds_alternative<protocol::client::Hello>(*message)) {
      return {tovaro::testing::welcome_text(protocol::to_json(party_))};
    }
    // Has to be encoded here, because the edit below changes party_ in place and the old state
    // would be gone.
    const std::string before = tovaro::testing::party_state_text(protocol::to_json(party_));
    if (auto* set = std::get_if<protocol::client::SetPlaylist>(&*message)) {
      // The new list replaces the old one without any merging, and the current index stays. Two
      // edits built from the same older list would therefore lose one of the two additions.
      party_.playlist.entries = set->entries;
    } else if (auto* setting = std::get_if<protocol::client::SetSetting>(&*message)) {
      // Relies on the frame naming a game that has settings. The server answers 404 for a game
      // without any and sends no frame, so this branch sees only g01.
      auto game = std::ranges::find(party_.settings, *setting->game, &protocol::GameSettings::game);
      game->values[setting->key] = setting->value;
    } else {
      return {};
    }
    std::vector<std::string> replies;
    // The order matters: the old state goes out first, so a server that took the first snapshot
    // after its edit for the answer would build the next edit on a list without it.
    if (stale_first_) replies.push_back(before);
    replies.push_back(tovaro::testing::party_state_text(protocol::to_json(party_)));
    return replies;
  }

  // Returns a copy made under the lock, so the caller can sort and compare it while the daemon
  // goes on answering.
  std::vector<PlaylistEntry> entries() {
    std::lock_guard lock(mutex_);
    return party_.playlist.entries;
  }

 private:
  // Guards party_, which the daemon's handler changes while the test reads it. stale_first_ is set
  // in the constructor and only read afterwards, so it needs no guard.
  std::mutex mutex_;
  protocol::PartySnapshot party_;
  bool stale_first_;
};

class QueueRoutes : public ::testing::Test {
 protected:
  // Can be called again within a test, and then replaces all three parts. The party, the credits
  // and the recorded frames all start afresh, so no case sees what an earlier one left.
  void start(protocol::PartySnapshot party, bool stale_first = false) {
    // The old server goes first, while the daemon it is connected to still exists.
    server_.reset();
    // The previous daemon's handler holds its own share of the previous keeper, so that keeper
    // lives until its daemon is replaced on the next line.
    keeper_ = std::make_shared<PartyKeeper>(std::move(party), stale_first);
    daemon_ = std::make_unique<FakeDaemon>(Script{}.respond(
        [keeper = keeper_](const std::string& frame) { return keeper->answer(frame); }));
    ServerConfig config;
    config.address = "127.0.0.1";
    // Port 0 lets the system choose a free port; requests then ask server_->port() for the real
    // one.
    config.port = 0;
    // More than one thread, so that requests sent at the same time can overlap in the server.
    config.threads = 4;
    config.root = std::filesystem::temp_directory_path();
    config.party.daemon_addr = daemon_->address();
    auto started = start_server(std::move(config));
    // ASSERT_TRUE returns from the function it stands in, which is why start() returns void.
    ASSERT_TRUE(started) << started.error().message;
    server_.emplace(std::move(*started));
    // Profile pN holds player N; "loose" holds none; "keyed" is owned by KEY.
    server_->state().with([](ServerState& s) {
      // The twelve profiles match the twelve players of party_with(), number for number, so an
      // edit through p3 is credited to player 3.
      for (int n = 0; n < 12; ++n) {
        s.save_profile({"p" + std::to_string(n), "Guest", "#ff5555", "", {}});
        s.bound_players.insert_or_assign("p" + std::to_string(n), player(n).uuid());
      }
      s.save_profile({"loose", "Loose", "#ff5555", "", {}});
      s.save_profile({"keyed", "Keyed", "#ff5555", "", {}});
      // Player 11 is held by "p11" and by "keyed" at once, so a credit to player 11 does not tell
      // which of the two profiles made the edit.
      s.bound_players.insert_or_assign("keyed", player(11).uuid());
      // No other profile is claimed, which is why the requests for p0 to p11 go through without a
      // key.
      s.claim_profile("keyed", KEY);
    });
  }

  // Needs start() to have run, since the port comes from the running server. `headers` is for what
  // a single case adds, such as Authorization or Origin.
  tovaro::testing::HttpReply send(const std::string& method, const std::string& target,
                                  const std::string& body = "",
                                  std::vector<std::pair<std::string, std::string>> headers = {}) {
    return send_request(server_->port(), method, target, body, std::move(headers));
  }

  // The frames after the hello, once `count` of them have come (or 3 s passed).
  std::vector<std::string> sent(std::size_t count) {
    // One more than asked for, because the server's hello is the first frame. If the time runs out
    // the result is shorter, so callers check its size before they use it.
    daemon_->wait_for_frames(count + 1, 3s);
    auto frames = daemon_->frames();
    if (!frames.empty()) frames.erase(frames.begin());
    return frames;
  }

  // The order of these three matters: members are destroyed in reverse, so the server stops before
  // its daemon, and the daemon before the keeper it asks for answers.
  std::shared_ptr<PartyKeeper> keeper_;
  std::unique_ptr<FakeDaemon> daemon_;
  std::optional<RunningServer> server_;
};

// Checks both sides of each route: the reply to the phone or host, and the exact frame that
// reaches the daemon. A refused request must send the daemon nothing.
TEST_F(QueueRoutes, RequestsTheirRepliesAndWhatTheDaemonReceived) {
  struct Request {
    std::string method, target, body;
    std::vector<std::pair<std::string, std::string>> headers = {};
  };
  struct Case {
    std::string name;
    // Entries placed here have no adder, because the server credits a guest only for an entry
    // added through its routes. Cases about a guest's own entry therefore add it in `before`.
    std::vector<PlaylistEntry> playlist;
    std::optional<std::uint64_t> current;
    std::vector<Request> before;  // each must succeed
    Request request;
    unsigned status;
    // Also left empty where the table does not fix the wording, as for a game that is no text;
    // only the status is compared then.
    std::string text;   // the reply's plain text, when it has one
    std::string frame;  // what the daemon then received; empty: nothing
  };
  // Frames are compared byte for byte, so the order of the fields and the absence of spaces count.
  const std::string playlist_g01 =
      R"({"type":"set_playlist","entries":[{"game":"g01","title":"Game 1"}]})";
  const Request add_g01{"POST", "/api/profiles/p0/queue", R"({"game":"g01"})"};
  // add(0, 99) posts g99 as profile p0. Which profile adds matters, because the limit of three and
  // the right to take an entry out go by its player.
  auto add = [](int profile, int game) {
    return Request{"POST", "/api/profiles/p" + std::to_string(profile) + "/queue",
                   "{\"game\":\"" + game_id(game) + "\"}"};
  };
  auto setting = [](std::string body) {
    return Request{"POST", "/api/profiles/p0/settings", std::move(body)};
  };
  std::vector<PlaylistEntry> twenty;
  for (int n = 1; n <= 20; ++n) twenty.push_back(entry(n));
  // A "set_playlist" frame carries the whole list, with the played entries in it. In "the played
  // stay" g05 is current, g01 is added behind it and taken out again, and the frame holds g05
  // alone. The number bound is inclusive: 10 is sent on, 11 is refused.
  const std::vector<Case> cases = {
      {"add", {}, {}, {}, add_g01, 204, "", playlist_g01},
      {"add after the played and the waiting",
       entries({5, 6}),
       0,
       {},
       add_g01,
       204,
       "",
       R"({"type":"set_playlist","entries":[{"game":"g05","title":"Game 5"},)"
       R"({"game":"g06","title":"Game 6"},{"game":"g01","title":"Game 1"}]})"},
      {"not in the library", {}, {}, {}, add(0, 99), 404, std::string(not_in_library_text), ""},
      {"waiting already", entries({1}), {}, {}, add_g01, 409, "Already in the queue.", ""},
      {"the queue is full", twenty, {}, {}, add(0, 21), 409, "The queue is full.", ""},
      {"three waiting",
       {},
       {},
       {add(0, 2), add(0, 3), add(0, 4)},
       add(0, 5),
       409,
       "You have 3 games waiting already.",
       ""},
      {"no player",
       {},
       {},
       {},
       {"POST", "/api/profiles/loose/queue", R"({"game":"g01"})"},
       409,
       "This profile has no player in the party.",
       ""},
      {"unknown profile",
       {},
       {},
       {},
       {"POST", "/api/profiles/nobody/queue", R"({"game":"g01"})"},
       404,
       "",
       ""},
      {"another phone's profile",
       {},
       {},
       {},
       {"POST", "/api/profiles/keyed/queue", R"({"game":"g01"})"},
       403,
       std::string(not_your_profile),
       ""},
      {"its own key",
       {},
       {},
       {},
       {"POST",
        "/api/profiles/keyed/queue",
        R"({"game":"g01"})",
        {{"Authorization", "Bearer " + KEY}}},
       204,
       "",
       playlist_g01},
      {"a game that is no text",
       {},
       {},
       {},
       {"POST", "/api/profiles/p0/queue", R"({"game":1})"},
       422,
       "",
       ""},
      {"own entry out",
       {},
       {},
       {add(0, 1), add(1, 2)},
       {"DELETE", "/api/profiles/p0/queue/g01"},
       204,
       "",
       R"({"type":"set_playlist","entries":[{"game":"g02","title":"Game 2"}]})"},
      {"the played stay",
       entries({5}),
       0,
       {add(0, 1)},
       {"DELETE", "/api/profiles/p0/queue/g01"},
       204,
       "",
       R"({"type":"set_playlist","entries":[{"game":"g05","title":"Game 5"}]})"},
      {"another guest's entry",
       {},
       {},
       {add(0, 1)},
       {"DELETE", "/api/profiles/p1/queue/g01"},
       403,
       "Only the guest who added it can take it out.",
       ""},
      {"not waiting",
       {},
       {},
       {},
       {"DELETE", "/api/profiles/p0/queue/g01"},
       404,
       std::string(not_waiting_text),
       ""},
      {"the host takes out",
       {},
       {},
       {add(0, 1)},
       {"DELETE", "/api/host/queue/g01"},
       204,
       "",
       R"({"type":"set_playlist","entries":[]})"},
      {"the host moves up",
       entries({1, 2}),
       {},
       {},
       {"POST", "/api/host/queue/g02/move", R"({"direction":"up"})"},
       204,
       "",
       R"({"type":"set_playlist","entries":[{"game":"g02","title":"Game 2"},)"
       R"({"game":"g01","title":"Game 1"}]})"},
      {"the host moves the last down",
       entries({1, 2}),
       {},
       {},
       {"POST", "/api/host/queue/g02/move", R"({"direction":"down"})"},
       409,
       std::string(last_already_text),
       ""},
      {"the host's page elsewhere",
       entries({1}),
       {},
       {},
       {"DELETE", "/api/host/queue/g01", "", {{"Origin", "http://evil.example"}}},
       403,
       "",
       ""},
      {"a toggle",
       {},
       {},
       {},
       setting(R"({"game":"g01","key":"fast","value":true})"),
       204,
       "",
       R"({"type":"set_setting","game":"g01","key":"fast","value":true})"},
      {"a number",
       {},
       {},
       {},
       setting(R"({"game":"g01","key":"rounds","value":10})"),
       204,
       "",
       R"({"type":"set_setting","game":"g01","key":"rounds","value":10})"},
      {"a choice",
       {},
       {},
       {},
       setting(R"({"game":"g01","key":"arena","value":"Sea"})"),
       204,
       "",
       R"({"type":"set_setting","game":"g01","key":"arena","value":"Sea"})"},
      {"above the bound",
       {},
       {},
       {},
       setting(R"({"game":"g01","key":"rounds","value":11})"),
       422,
       "Rounds is at most 10.",
       ""},
      {"below the bound",
       {},
       {},
       {},
       setting(R"({"game":"g01","key":"rounds","value":0})"),
       422,
       "Rounds is at least 1.",
       ""},
      {"a number as text",
       {},
       {},
       {},
       setting(R"({"game":"g01","key":"rounds","value":"7"})"),
       422,
       "Rounds takes a whole number from 1 to 10.",
       ""},
      {"a toggle as a number",
       {},
       {},
       {},
       setting(R"({"game":"g01","key":"fast","value":1})"),
       422,
       "Fast start is a switch: it takes true or false.",
       ""},
      {"no such option",
       {},
       {},
       {},
       setting(R"({"game":"g01","key":"arena","value":"Mars"})"),
       422,
       "Arena is one of: Moon, Sea.",
       ""},
      {"no such key",
       {},
       {},
       {},
       setting(R"({"game":"g01","key":"speed","value":1})"),
       422,
       "This game has no setting \"speed\".",
       ""},
      {"a game without settings",
       {},
       {},
       {},
       setting(R"({"game":"g02","key":"rounds","value":1})"),
       404,
       std::string(no_settings_text),
       ""},
      {"a fraction",
       {},
       {},
       {},
       setting(R"({"game":"g01","key":"rounds","value":2.5})"),
       422,
       "",
       ""},
      {"setting, no player",
       {},
       {},
       {},
       {"POST", "/api/profiles/loose/settings", R"({"game":"g01","key":"fast","value":true})"},
       409,
       "This profile has no player in the party.",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(party_with(c.playlist, c.current));
    for (const Request& r : c.before) {
      ASSERT_EQ(send(r.method, r.target, r.body, r.headers).status, 204u) << r.target << r.body;
    }
    // The daemon has then recorded the hello as well as these edits: for "three waiting" that
    // makes 1 + 3 = 4 frames.
    const std::size_t earlier = c.before.size();
    // Each earlier edit is answered by a snapshot; wait for the last so the case starts from it.
    if (earlier > 0) ASSERT_TRUE(daemon_->wait_for_frames(earlier + 1, 3s));
    auto reply = send(c.request.method, c.request.target, c.request.body, c.request.headers);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    if (!c.text.empty()) {
      EXPECT_EQ(reply.body, c.text);
      EXPECT_EQ(reply.header("Content-Type"), "text/plain; charset=utf-8");
    }
    // sent(earlier) returns at once when the earlier frames are already there, so without the
    // pause a late extra frame would go unnoticed.
    if (c.frame.empty()) {
      std::this_thread::sleep_for(100ms);  // room for a frame that should not come
      EXPECT_EQ(sent(earlier).size(), earlier);
    } else {
      // The size is asserted first because back() needs a frame to be there; it also shows that
      // the edit caused one frame and no more. The earlier edits come before it, so the last frame
      // belongs to this request.
      auto frames = sent(earlier + 1);
      ASSERT_EQ(frames.size(), earlier + 1);
      EXPECT_EQ(frames.back(), c.frame);
    }
  }
}

// Every edit sends a complete list, so all ten games survive only if each edit builds on the one
// before it. The second round puts an outdated snapshot ahead of each answer, which must not be
// mistaken for the state after the edit.
TEST_F(QueueRoutes, TenPhonesAddingAtOnceEndWithTenEntries) {
  for (bool stale_first : {false, true}) {
    SCOPED_TRACE(stale_first ? "each answer after a stale snapshot" : "each answer at once");
    start(party_with(), stale_first);
    std::vector<std::thread> phones;
    // Sized before the threads start: each writes only its own element, so no lock is needed and
    // nothing is reallocated.
    std::vector<unsigned> statuses(10);
    for (int n = 0; n < 10; ++n) {
      // n is captured by value because the loop changes it while the threads run.
      phones.emplace_back([&, n] {
        tovaro::testing::HttpRequest request{
            .method = "POST",
            .target = "/api/profiles/p" + std::to_string(n) + "/queue",
            .headers = {{"Content-Type", "application/json"}},
            .body = "{\"game\":\"" + game_id(n + 1) + "\"}"};
        auto reply = tovaro::testing::HttpClient(server_->port()).send(request);
        // 0 stands for no reply at all, so a failed connection shows up as a status other than
        // 204.
        statuses[static_cast<std::size_t>(n)] = reply ? reply->status : 0;
      });
    }
    // All threads must be done before the statuses are read.
    for (auto& phone : phones) phone.join();
    EXPECT_EQ(statuses, std::vector<unsigned>(10, 204u));
    ASSERT_TRUE(daemon_->wait_for_frames(11, 3s));
    // The daemon records a frame before the keeper applies it.
    auto queued = keeper_->entries();
    // Polls for at most 300 times 10 ms, about 3 s, and stops as soon as ten entries are there.
    for (int i = 0; i < 300 && queued.size() < 10u; ++i) {
      std::this_thread::sleep_for(10ms);
      queued = keeper_->entries();
    }
    EXPECT_EQ(queued.size(), 10u);
    // The order in which the phones got in differs from run to run, so only the set of games is
    // compared.
    std::ranges::sort(queued, {}, &PlaylistEntry::game);
    EXPECT_EQ(queued, entries({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  }
}

TEST_F(QueueRoutes, PhonesSeeWhoAddedEachEntryAndWhoChangedEachSetting) {
  start(party_with());
  // Opened before the first edit, so the stream shows the starting state and then every change.
  event_stream::EventStream phone(server_->port());
  ASSERT_TRUE(phone.next_event("party"));
  EXPECT_EQ(phone.next_event("credits"), R"({"queue_added_by":{},"settings_changed_by":{}})");
  ASSERT_EQ(send("POST", "/api/profiles/p3/queue", R"({"game":"g01"})").status, 204u);
  // The party and the credits are read after each edit, so the next pair read belongs to the next
  // edit.
  ASSERT_TRUE(phone.next_event("party"));
  EXPECT_EQ(phone.next_event("credits"),
            R"({"queue_added_by":{"g01":")" + player_uuid(3) + R"("},"settings_changed_by":{}})");
  // Another guest than the adder changes the setting: g01 stays credited to player 3, while
  // "rounds" is credited to player 4.
  ASSERT_EQ(send("POST", "/api/profiles/p4/settings", R"({"game":"g01","key":"rounds","value":5})")
                .status,
            204u);
  ASSERT_TRUE(phone.next_event("party"));
  EXPECT_EQ(phone.next_event("credits"), R"({"queue_added_by":{"g01":")" + player_uuid(3) +
                                             R"("},"settings_changed_by":{"g01":{"rounds":")" +
                                             player_uuid(4) + R"("}}})");
  // With g01 taken out and no game playing, both credits go: the adder's and the one for "rounds".
  ASSERT_EQ(send("DELETE", "/api/host/queue/g01").status, 204u);
  ASSERT_TRUE(phone.next_event("party"));
  EXPECT_EQ(phone.next_event("credits"), R"({"queue_added_by":{},"settings_changed_by":{}})");
}

}  // namespace
}  // namespace tovaro::server
