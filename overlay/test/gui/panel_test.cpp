// What the panel draws, checked on the labels a frame emits, and where its clicks go.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "parties.hpp"
#include "recording_painter.hpp"
#include "tovaro/overlay/app.hpp"
#include "ui/faces.hpp"
#include "ui/glyphs.hpp"
#include "ui/panel.hpp"

namespace tovaro::overlay::ui {
namespace {

using protocol::ClientMessage;
using protocol::GameId;
using protocol::PartySnapshot;
using protocol::SeatOccupant;
using Kind = Drawn::Kind;

// Checks the panel without a window: an event goes through the channel into the app, `draw_panel`
// draws one frame into a painter that records it, and the tests compare the recorded items. A
// click is simulated by giving the painter the text of the control to press. Whatever the app then
// sends to the daemon is read back from the command channel. Tests therefore receive first, draw
// next and read messages last, and reading empties the channel, so each read sees just what was
// sent since the one before.
class PanelTest : public ::testing::Test {
 protected:
  // Must stay declared before `app`, whose initialiser moves two of the channel ends out of it.
  // The fixture keeps the other two, to play the daemon's side.
  Channels channels = make_channels();
  OverlayApp app{std::move(channels.event_receiver), std::move(channels.command_sender),
                 OverlayApp::Parts{}};

  // The update right after the send lets the app take in the event before the caller draws.
  void receive(NetEvent event) {
    channels.event_sender.send(std::move(event));
    app.update(FrameInput{});
  }
  // Takes the party by value, so a test can send a copy, change its own and send that again.
  void receive(PartySnapshot party) {
    receive(Snapshot{std::make_unique<PartySnapshot>(std::move(party))});
  }
  // Uses a new painter for each frame, so nothing recorded earlier mixes in. `click` must be the
  // control's full text, and a null `invite` draws no join block.
  RecordingPainter draw(std::optional<std::string> click = std::nullopt,
                        const JoinInvite* invite = nullptr) {
    RecordingPainter painter(std::move(click));
    draw_panel(app, painter, invite);
    return painter;
  }
  // Takes messages until the channel has none left, without waiting for more. Call it to discard
  // earlier messages too.
  std::vector<ClientMessage> sent() {
    std::vector<ClientMessage> out;
    while (auto message = channels.command_receiver.try_recv()) out.push_back(std::move(*message));
    return out;
  }
  // The shelf's rows as drawn, with the two-character marker in front and the badge behind.
  static std::vector<std::string> rows(const RecordingPainter& painter) {
    std::vector<std::string> out;
    for (const auto& d : painter.of_kind(Kind::selectable)) out.push_back(d.text);
    return out;
  }
  // Compares whole texts, so a part of a label does not count as found.
  static bool has(const RecordingPainter& painter, std::string_view text) {
    auto texts = painter.texts();
    return std::ranges::find(texts, text) != texts.end();
  }
};

TEST_F(PanelTest, BeforeTheFirstSnapshotOnlyTheHeaderAndTheWaitingLine) {
  // The whole recording is compared, gaps and separator included, so an extra item fails the test
  // as much as a missing one.
  std::vector<Drawn> expected = {
      {.kind = Kind::space, .points = 8},
      {.kind = Kind::heading, .text = "Tovaro"},
      {.kind = Kind::label, .text = "🔴 daemon offline"},
      {.kind = Kind::separator, .points = 6},
      {.kind = Kind::label, .text = "waiting for the daemon…"},
  };
  EXPECT_EQ(draw().drawn, expected);

  receive(Connected{});
  // Connecting changes the status line alone; the waiting line stays until a party arrives.
  expected[2].text = "🟢 connected";
  EXPECT_EQ(draw().drawn, expected);
}

TEST_F(PanelTest, FullPartyDrawsEverySectionInOrder) {
  receive(Connected{});
  receive(decode_party(full_party_json));
  RecordingPainter painter = draw();

  // Badges follow from the party: Jumpy is the active session, Duck Game the warm one, and Pixel
  // Pals is connected but in no session, which leaves an empty badge after the space. The five
  // games that are not connected read OFFLINE.
  std::vector<std::string> expected = {
      "Tovaro",
      "🟢 connected",
      "Seats",
      "P1  🎮 Ana",
      "P2  🎮 Bo",
      "P3  🤖 bot",
      "P4  — empty — press any button on a controller to join",
      "Now playing: jumpy",
      "Up next: duck-game (Ready)",
      "⏭  Next game",
      "▶  Resume",
      "Pick the next game — ✛ to move, Ⓐ to play",
      "▶ Jumpy ● PLAYING",
      "  Duck Game ✨ UP NEXT",
      "  Pixel Pals ",
      "  Sky Racers OFFLINE",
      "  Lava Floor OFFLINE",
      "  Ghost Tag OFFLINE",
      "  Moon Bowling OFFLINE",
      "  Quiz Club: Édition Spéciale OFFLINE",
      "Vote: what's next?",
      "🔁 Replay",
      "⏭ Skip",
      "🎲 Next game",
      "🌙 Quit",
  };
  EXPECT_EQ(painter.texts(), expected);

  // Gaps carry no text and so are missing from the list above; their sizes are checked here in
  // drawing order.
  std::vector<float> spaces;
  for (const auto& d : painter.of_kind(Kind::space)) spaces.push_back(d.points);
  EXPECT_EQ(spaces, (std::vector<float>{8, 6, 10, 14, 14, 10}));

  for (const auto& d : painter.drawn) {
    // Section captions and unselected rows are weak, the selected row is strong and the remaining
    // labels are plain. Headings and buttons are left out of the check.
    bool dimmed = d.text == "Seats" || d.text.starts_with("Pick the next game") ||
                  d.text == "Vote: what's next?" || (d.kind == Kind::selectable && !d.selected);
    if (d.kind == Kind::label || d.kind == Kind::selectable) {
      EXPECT_EQ(d.tone, dimmed ? Tone::weak : d.selected ? Tone::strong : Tone::plain) << d.text;
    }
  }
  auto selected = painter.of_kind(Kind::selectable);
  // One row alone may be selected, and with an untouched cursor it is the first.
  EXPECT_EQ(std::ranges::count_if(selected, &Drawn::selected), 1);
  EXPECT_TRUE(selected[0].selected);

  // The shelf scrolls in the room left over by the vote row below it.
  auto scroll = painter.of_kind(Kind::scroll_begin);
  ASSERT_EQ(scroll.size(), 1u);
  EXPECT_EQ(scroll[0].reserve, (Reserve{10, 1, 1}));
}

TEST_F(PanelTest, DaemonLostAfterASnapshotKeepsShowingTheLastParty) {
  receive(Connected{});
  receive(decode_party(full_party_json));
  receive(Disconnected{});
  RecordingPainter painter = draw();
  // Text 0 is the heading, so text 1 is the status line. It reports the loss while the seats and
  // the shelf keep the last known party.
  EXPECT_EQ(painter.texts()[1], "🔴 daemon offline");
  EXPECT_TRUE(has(painter, "P1  🎮 Ana"));
  EXPECT_TRUE(has(painter, "▶ Jumpy ● PLAYING"));
}

TEST_F(PanelTest, SeatLabelsFollowTheSeatIndexAndShowUnknownPlayers) {
  PartySnapshot party = decode_party(full_party_json);
  party.seats = {
      {7, SeatOccupant::remote(player_id("00000000-0000-4000-8000-00000000dead")), {}},
      {0, SeatOccupant::local(player_id(bo_id)), {}},
      {255, SeatOccupant::ai(), {}},
  };
  receive(party);
  RecordingPainter painter = draw();
  auto texts = painter.texts();
  auto seats = std::ranges::find(texts, "Seats");
  ASSERT_NE(seats, texts.end());
  // The three texts after the caption are the three seats.
  EXPECT_EQ(std::vector<std::string>(seats + 1, seats + 4),
            (std::vector<std::string>{"P8  🎮 ???", "P1  🎮 Bo", "P256  🤖 bot"}));
}

TEST_F(PanelTest, EmptyLibraryHasNoShelfButKeepsTheActionRow) {
  PartySnapshot party = decode_party(full_party_json);
  party.library.clear();
  receive(party);
  RecordingPainter painter = draw();
  EXPECT_TRUE(painter.of_kind(Kind::selectable).empty());
  // The shelf's caption has to go along with its rows, or it would head an empty space.
  EXPECT_FALSE(std::ranges::any_of(painter.texts(), [](auto& t) { return t.starts_with("Pick"); }));
  EXPECT_TRUE(has(painter, "⏭  Next game"));
  EXPECT_TRUE(has(painter, "▶  Resume"));
}

TEST_F(PanelTest, CursorBeyondAShrunkenLibrarySelectsTheLastRowAndKeepsItsValue) {
  PartySnapshot party = decode_party(full_party_json);
  receive(party);
  // The cursor points at the seventh row, then the library shrinks to three. Drawing selects index
  // 2, the last row left, but the stored cursor stays 6.
  app.set_shelf_cursor(6);
  party.library.resize(3);
  receive(party);

  RecordingPainter painter = draw();
  EXPECT_EQ(rows(painter), (std::vector<std::string>{"  Jumpy ● PLAYING", "  Duck Game ✨ UP NEXT",
                                                     "▶ Pixel Pals "}));
  auto drawn_rows = painter.of_kind(Kind::selectable);
  EXPECT_TRUE(drawn_rows[2].selected);
  EXPECT_EQ(drawn_rows[2].tone, Tone::strong);
  EXPECT_EQ(app.shelf_cursor(), 6u);
}

TEST_F(PanelTest, BadgesTakeTheFirstThatApplies) {
  PartySnapshot party = decode_party(full_party_json);
  // Jumpy now qualifies for PLAYING and UP NEXT and, missing from the connected games set below,
  // for OFFLINE as well. PLAYING has to win over both.
  party.warm_session->game = GameId("jumpy");  // both the active and the warm game
  party.connected_games = {GameId("duck-game")};
  receive(party);
  auto shelf = rows(draw());
  ASSERT_EQ(shelf.size(), 8u);
  EXPECT_EQ(shelf[0], "▶ Jumpy ● PLAYING");
  EXPECT_EQ(shelf[1], "  Duck Game ");  // connected, in no session: empty badge
  // Connected in the full party, this game loses its connection here and so gets the OFFLINE
  // badge.
  EXPECT_EQ(shelf[2], "  Pixel Pals OFFLINE");
}

TEST_F(PanelTest, VoteRowWithNobodySeatedIsDrawnButSendsNothing) {
  PartySnapshot party = decode_party(full_party_json);
  // Neither a bot nor an empty seat has a player to vote for.
  party.seats = {{0, SeatOccupant::ai(), {}}, {1, SeatOccupant::empty(), {}}};
  receive(party);
  for (std::string button : {"🔁 Replay", "⏭ Skip", "🎲 Next game", "🌙 Quit"}) {
    RecordingPainter painter = draw(button);
    // Proves that the click met a drawn button; otherwise a mistyped label would also leave the
    // channel empty and the test would pass for the wrong reason.
    EXPECT_TRUE(painter.clicked()) << button;
  }
  EXPECT_TRUE(sent().empty());
}

TEST_F(PanelTest, VoteClickVotesForTheFirstSeatedPlayer) {
  PartySnapshot party = decode_party(full_party_json);
  // The bot in the first seat is passed over, and Bo comes before Ana although he is remote and
  // she is local: seat order decides, not the kind of player.
  party.seats = {{0, SeatOccupant::ai(), {}},
                 {1, SeatOccupant::remote(player_id(bo_id)), {}},
                 {2, SeatOccupant::local(player_id(ana_id)), {}}};
  receive(party);
  struct Case {
    std::string button;
    protocol::VoteOption option;
  };
  for (const Case& c :
       {Case{"🔁 Replay", protocol::VoteOption::replay}, Case{"⏭ Skip", protocol::VoteOption::skip},
        Case{"🎲 Next game", protocol::VoteOption::next_game},
        Case{"🌙 Quit", protocol::VoteOption::quit}}) {
    draw(c.button);
    auto messages = sent();
    // One click must send one message, and drawing the frame itself must send none.
    ASSERT_EQ(messages.size(), 1u) << c.button;
    auto* vote = std::get_if<protocol::client::Vote>(&messages[0]);
    ASSERT_NE(vote, nullptr) << c.button;
    EXPECT_EQ(vote->player_id, player_id(bo_id));
    EXPECT_EQ(vote->option, c.option);
  }
}

TEST_F(PanelTest, DecidedVoteHasNoVoteRow) {
  PartySnapshot party = decode_party(full_party_json);
  // The vote is still marked open in this party, so it is the decision alone that takes the row
  // away.
  party.vote.decided = protocol::VoteOption::replay;
  receive(party);
  RecordingPainter painter = draw();
  EXPECT_FALSE(has(painter, "Vote: what's next?"));
  EXPECT_FALSE(has(painter, "🔁 Replay"));
  // With the vote row gone, the last shelf row ends the panel.
  EXPECT_EQ(painter.texts().back(), "  Quiz Club: Édition Spéciale OFFLINE");
}

TEST_F(PanelTest, ActionButtonsSendNextAndResumeHides) {
  receive(decode_party(full_party_json));
  draw("⏭  Next game");
  auto messages = sent();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<protocol::client::Next>(messages[0]));

  app.show_overlay();
  // Drops anything that showing the overlay may have sent, so the count below covers the Resume
  // click alone.
  sent();
  draw("▶  Resume");
  // The overlay is already hidden when the drawing returns, with no further update or answer from
  // the daemon.
  EXPECT_FALSE(app.shown());
  messages = sent();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<protocol::client::CloseOverlay>(messages[0]));
}

TEST_F(PanelTest, ClickingARowPicksThatGameWhileTheFrameStaysOnItsCopy) {
  receive(decode_party(full_party_json));
  // The text includes the two spaces of an unselected row. Sky Racers is the fourth game, so the
  // cursor moves to 3.
  RecordingPainter painter = draw("  Sky Racers OFFLINE");
  EXPECT_EQ(app.shelf_cursor(), 3u);
  auto messages = sent();
  ASSERT_EQ(messages.size(), 1u);
  auto* pick = std::get_if<protocol::client::PlayNext>(&messages[0]);
  ASSERT_NE(pick, nullptr);
  // The message carries the game's id, not the title shown on the row.
  EXPECT_EQ(pick->game, GameId("sky-racers"));
  // The rows after the click were drawn with the selection the frame started with.
  EXPECT_TRUE(painter.of_kind(Kind::selectable)[0].selected);
  EXPECT_FALSE(painter.of_kind(Kind::selectable)[3].selected);
  // The next frame starts from the new cursor and moves the marker.
  EXPECT_EQ(rows(draw())[3], "▶ Sky Racers OFFLINE");
}

TEST_F(PanelTest, VoteButtonsCarryTheirSeatedVotersInSeatOrderAndTheirCounts) {
  const auto zoe = player_id("00000000-0000-4000-8000-000000000003");
  PartySnapshot party = decode_party(full_party_json);
  // Bo sits before Ana here while the votes below list Ana first, so the order of the faces shows
  // which list is followed.
  party.seats = {{0, SeatOccupant::remote(player_id(bo_id)), {}},
                 {1, SeatOccupant::local(player_id(ana_id)), {}},
                 {2, SeatOccupant::ai(), {}}};
  // Zoë votes without a seat: counted, no face.
  party.vote.positions = {{player_id(ana_id), protocol::VoteOption::quit},
                          {zoe, protocol::VoteOption::skip},
                          {player_id(bo_id), protocol::VoteOption::quit}};
  receive(party);
  RecordingPainter painter = draw();
  // The shelf leaves a line more for the faces under the vote buttons.
  EXPECT_EQ(painter.of_kind(Kind::scroll_begin)[0].reserve, (Reserve{10, 2, 1}));
  auto buttons = painter.of_kind(Kind::button);
  ASSERT_EQ(buttons.size(), 6u);  // the action row, then the vote row
  struct Expected {
    std::string label;
    std::vector<std::string> voters;
    std::size_t count;
  };
  // Count and faces can differ: Skip has one vote and no face, because Zoë has no seat. Quit has
  // two votes and shows Bo before Ana, as they sit.
  std::vector<Expected> expected = {{"🔁 Replay", {}, 0},
                                    {"⏭ Skip", {}, 1},
                                    {"🎲 Next game", {}, 0},
                                    {"🌙 Quit", {"Bo", "Ana"}, 2}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // The two action buttons come first, so vote button i is at i + 2.
    const Drawn& button = buttons[i + 2];
    EXPECT_EQ(button.text, expected[i].label);
    std::vector<std::string> names;
    for (const auto& voter : button.voters) names.push_back(voter.name);
    EXPECT_EQ(names, expected[i].voters) << button.text;
    EXPECT_EQ(button.count, expected[i].count) << button.text;
  }
  // Faces come with their colour and drawing.
  EXPECT_EQ(buttons[5].voters[0].color, "#7ddf64");
  // The last button is Quit, at 3 + 2 = 5; its second voter is Ana, who has the drawn face.
  EXPECT_TRUE(buttons[5].voters[1].avatar.has_value());
}

TEST_F(PanelTest, TheJoinBlockOpensTheSecondColumnWithACodeOnlyOnTheLan) {
  receive(decode_party(full_party_json));
  // Without an invite the block is left out altogether, which differs from an invite that has no
  // code.
  EXPECT_TRUE(draw().of_kind(Kind::join).empty());

  JoinInvite lan = join_invite_for(boost::asio::ip::make_address_v4("192.168.1.20"));
  JoinInvite none = join_invite_for(std::nullopt);
  for (const JoinInvite* invite : {&lan, &none}) {
    RecordingPainter painter = draw(std::nullopt, invite);
    // The first search finds the start of the first column; the second begins one item later and
    // looks for an equal item, which is the start of the second column.
    auto second_column = std::ranges::find(painter.drawn, Drawn{.kind = Kind::column_begin});
    second_column = std::find(second_column + 1, painter.drawn.end(), *second_column);
    ASSERT_NE(second_column, painter.drawn.end());
    // The block must be the very first item of its column, with nothing drawn between.
    const Drawn& join = *(second_column + 1);
    ASSERT_EQ(join.kind, Kind::join);
    EXPECT_EQ(join.text, invite->link);
    // Both invites show their link, but the one without a LAN address has no code and puts a hint
    // in its place.
    EXPECT_EQ(join.code, invite == &lan);
    EXPECT_EQ(join.hint,
              invite == &lan ? "" : "Connect this computer to the network the phones use");
  }
  // Before the first snapshot there is no party screen and no block.
  OverlayApp fresh{make_channels().event_receiver, make_channels().command_sender,
                   OverlayApp::Parts{}};
  RecordingPainter painter;
  draw_panel(fresh, painter, &lan);
  EXPECT_TRUE(painter.of_kind(Kind::join).empty());
}

TEST_F(PanelTest, TheQueueShowsItsFirstFiveTitlesAndAPreparingGameItsLoadingBar) {
  PartySnapshot party = decode_party(full_party_json);
  party.active_session->phase = protocol::SessionPhase::preparing;
  party.active_session->progress = 40;
  party.active_session->progress_label = "Loading level…";
  for (int n = 1; n <= 8; ++n) {
    party.playlist.entries.push_back(
        {GameId("g" + std::to_string(n)), "Game " + std::to_string(n)});
  }
  // The queue starts after the current entry, at index 2. Of eight entries six wait: five are
  // listed and the last line says "and 1 more". Seven entries leave exactly five and no such line,
  // and two leave none, which drops the caption as well.
  party.playlist.current = 1;  // Game 1 played, Game 2 current: six wait
  struct Case {
    std::size_t entries;
    std::vector<std::string> queue;  // what follows "Up next: duck-game (Ready)"
  };
  const Case cases[] = {
      {8,
       {"Up next", "1. Game 3", "2. Game 4", "3. Game 5", "4. Game 6", "5. Game 7", "and 1 more"}},
      {7, {"Up next", "1. Game 3", "2. Game 4", "3. Game 5", "4. Game 6", "5. Game 7"}},
      {2, {}},
  };
  receive(Connected{});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    PartySnapshot shown = party;
    // Cuts the list from the end, so the current entry stays valid even in the shortest case.
    shown.playlist.entries.resize(c.entries);
    receive(shown);
    RecordingPainter painter = draw();
    auto texts = painter.texts();
    auto now = std::ranges::find(texts, "Now playing: jumpy");
    auto actions = std::ranges::find(texts, "⏭  Next game");
    ASSERT_NE(now, texts.end());
    std::vector<std::string> expected = {"Now playing: jumpy", "Loading level… 40%",
                                         "Up next: duck-game (Ready)"};
    expected.insert(expected.end(), c.queue.begin(), c.queue.end());
    // The slice runs from the playing line up to the action row, so anything unexpected between
    // them fails the test.
    EXPECT_EQ(std::vector<std::string>(now, actions), expected);
    auto bars = painter.of_kind(Kind::progress);
    ASSERT_EQ(bars.size(), 1u);
    // The bar takes a fraction while the label shows a percentage: 40 becomes 0.4.
    EXPECT_FLOAT_EQ(bars[0].points, 0.4f);
    for (const auto& d : painter.drawn) {
      // "Up next" is matched as a whole, which keeps the warm game's line "Up next: duck-game
      // (Ready)" out of this check.
      if (d.text == "Up next" || d.text.starts_with("and ")) EXPECT_EQ(d.tone, Tone::weak);
      if (d.text.starts_with("1. ")) EXPECT_EQ(d.tone, Tone::plain);
    }
  }
}

// Every character a frame draws is one the atlas is built with: of the panel's own texts, of
// the common ranges, or of the party's texts as the glyph plan takes them. A text the panel
// draws that neither `panel_texts` nor `party_texts` lists would show replacement glyphs.
TEST_F(PanelTest, EveryCharacterDrawnIsPlannedInTheGlyphs) {
  // Empty `names` stands for a party with nothing in it, and `titles` is then ignored. Otherwise
  // there may be at most three names and eight titles, as they overwrite the players and games of
  // the full party by index.
  struct Case {
    std::string_view what;
    std::vector<std::string> names;       // of Ana, Bo and Zoë, the first two seated
    std::vector<std::string> titles;      // replace the library's first titles
    bool votes = false;                   // Ana and Bo vote, Zoë too, without a seat
    std::vector<std::string> queue = {};  // titles waiting in the playlist
    std::string loading = {};             // the active session prepares, with this label
  };
  const Case cases[] = {
      {"scripts", {"小明", "دانة", "דנה"}, {"Ёжик и друзья", "สมชาย", "अनीता", "김민준"}},
      {"emoji and flags",
       {"🇫🇷 Ana", "👩\u200D👩\u200D👧", "Zoë 🦊"},
       {"🏴󠁧󠁢󠁳󠁣󠁴󠁿 Golf", "Ⓐ ✛ 🎲"}},
      {"long names",
       {std::string(40, 'W'), "Bartholomew 小明 Featherstonehaugh 🦆 of 𝓩𝓸𝓮", "ẞ"},
       {"A Very Long Title: 長い長い題名のゲーム 🏎"}},
      {"a vote", {"🐱 Mimi", "Ωmega", "Łukasz"}, {}, true},
      {"a queue and a loading bar",
       {"Ana", "Bo", "Zoë"},
       {},
       false,
       {"Ёжик", "สมชาย", "Ⓩ Zed", "小明的游戏", "Five", "Six"},
       "Chargement du niveau… ⌛"},
      {"an empty party", {}, {}},
  };
  JoinInvite invite = join_invite_for(boost::asio::ip::make_address_v4("192.168.1.20"));
  for (const Case& c : cases) {
    PartySnapshot party = decode_party(full_party_json);
    if (c.names.empty()) {
      party = PartySnapshot{};
    } else {
      for (std::size_t i = 0; i < c.names.size(); ++i) party.players[i].name = c.names[i];
      for (std::size_t i = 0; i < c.titles.size(); ++i) party.library[i].title = c.titles[i];
    }
    // Needs the three players, so a case with an empty party must not set `votes`.
    if (c.votes) {
      party.vote.positions = {{party.players[0].id, protocol::VoteOption::quit},
                              {party.players[1].id, protocol::VoteOption::replay},
                              {party.players[2].id, protocol::VoteOption::quit}};
    }
    for (std::size_t i = 0; i < c.queue.size(); ++i) {
      party.playlist.entries.push_back({GameId("q" + std::to_string(i)), c.queue[i]});
    }
    if (!c.loading.empty()) {
      // Relies on the active session of the full party; an empty party has none, so its case must
      // leave `loading` empty.
      party.active_session->phase = protocol::SessionPhase::preparing;
      party.active_session->progress_label = c.loading;
    }
    receive(party);
    // The invite is passed so that the join block's texts are checked too.
    RecordingPainter painter = draw(std::nullopt, &invite);

    std::vector<std::string> drawn;
    // Collects what ends up as glyphs: a face shows just the initial of its name, and a vote count
    // is drawn as digits when it is above zero.
    for (const Drawn& d : painter.drawn) {
      for (const std::string& text : {d.text, d.hint, d.caption}) drawn.push_back(text);
      if (d.face) drawn.push_back(initial_of(d.face->name));
      for (const auto& voter : d.voters) drawn.push_back(initial_of(voter.name));
      if (d.count > 0) drawn.push_back(std::to_string(d.count));
    }
    GlyphPlan plan = plan_glyphs(panel_texts(), party_texts(party), {});
    auto planned = [&plan](char32_t cp) {
      auto in = [cp](const std::vector<char32_t>& list) {
        // A binary search works on sorted data only, so the plan's lists must be in ascending
        // order.
        return std::ranges::binary_search(list, cp);
      };
      // An emoji must be in one of the colour lists; finding it among the text characters would
      // not do. Other characters may come from the common ranges or from either text list.
      if (is_colour_emoji(cp)) return in(plan.fixed.colour) || in(plan.party.colour);
      return in_common_ranges(cp) || in(plan.fixed.text) || in(plan.party.text);
    };
    for (const std::string& text : drawn) {
      // A failure names the case, the character in hexadecimal and the text it came from, which
      // shows what to add to the listed texts.
      for (char32_t cp : visible_code_points(text))
        EXPECT_TRUE(planned(cp)) << c.what << ": U+" << std::hex << unsigned(cp) << " in " << text;
    }
  }
}

}  // namespace
}  // namespace tovaro::overlay::ui
