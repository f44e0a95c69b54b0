/*
 * Turns the state of a party into a run of Painter calls, and the clicks those calls report into
 * OverlayApp operations. draw_panel takes the party and the shelf cursor once and hands them to
 * the section helpers, so the sections of a frame agree with each other even when a click changes
 * the app halfway. Order matters, because the painter lays things out as they are called and the
 * shelf must leave room for the vote drawn after it. The two text collectors at the end feed the
 * fonts: a fixed text added to a section has to be listed there as well.
 */
#include "ui/panel.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "tovaro/protocol/party.hpp"

namespace tovaro::overlay::ui {

namespace {

using protocol::GameMeta;
using protocol::PartySnapshot;
using protocol::SeatOccupant;

constexpr std::string_view title = "Tovaro";
constexpr std::string_view status_connected = "🟢 connected";
constexpr std::string_view status_offline = "🔴 daemon offline";
constexpr std::string_view waiting = "waiting for the daemon…";
constexpr std::string_view seats_title = "Seats";
constexpr std::string_view player_mark = "🎮 ";
constexpr std::string_view unknown_player = "???";
constexpr std::string_view bot = "🤖 bot";
constexpr std::string_view empty_seat = "— empty — press any button on a controller to join";
constexpr std::string_view now_playing = "Now playing: ";
constexpr std::string_view up_next = "Up next: ";
constexpr std::string_view queue_title = "Up next";
// "and 3 more" under the queue's first titles.
constexpr std::string_view queue_more_before = "and ";
constexpr std::string_view queue_more_after = " more";
constexpr std::size_t queue_titles_shown = 5;
constexpr std::string_view next_game = "⏭  Next game";
constexpr std::string_view resume = "▶  Resume";
constexpr std::string_view shelf_title = "Pick the next game — ✛ to move, Ⓐ to play";
constexpr std::string_view selected_marker = "▶";
constexpr std::string_view playing_badge = "● PLAYING";
constexpr std::string_view warm_badge = "✨ UP NEXT";
constexpr std::string_view offline_badge = "OFFLINE";
constexpr std::string_view vote_title = "Vote: what's next?";
constexpr std::string_view join_caption = "Scan to join";
constexpr std::string_view join_hint = "Connect this computer to the network the phones use";
// The vote buttons' labels, in the order of `protocol::vote_options`.
constexpr std::array<std::string_view, protocol::vote_options.size()> vote_labels = {
    "🔁 Replay", "⏭ Skip", "🎲 Next game", "🌙 Quit"};

// Room the vote row takes below the shelf: its space, its title and its buttons.
constexpr float vote_space = 10;
constexpr Reserve vote_reserve{vote_space, 1, 1};

// The parts are copied into the result, so callers may pass temporaries such as
// std::to_string(...), which live until the full expression ends.
std::string concat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto part : parts) out += part;
  return out;
}

// The occupant holds just an id, so the name is looked up in the party's players. An id that is
// not in that list still reads as a taken seat, with the unknown name.
std::string occupant_text(const PartySnapshot& party, const SeatOccupant& occupant) {
  if (auto id = occupant.player()) {
    auto player = std::ranges::find(party.players, *id, &protocol::Player::id);
    return concat({player_mark, player == party.players.end() ? unknown_player : player->name});
  }
  // Without a player, any kind other than ai reads as an empty seat.
  return std::string(occupant.kind == SeatOccupant::Kind::ai ? bot : empty_seat);
}

// The first match wins: a game that is playing or warm shows that badge even when it is absent
// from the connected games. A connected game with neither session has no badge.
std::string_view badge(const PartySnapshot& party, const GameMeta& game) {
  if (party.active_session && party.active_session->game == game.id) return playing_badge;
  if (party.warm_session && party.warm_session->game == game.id) return warm_badge;
  if (std::ranges::find(party.connected_games, game.id) != party.connected_games.end()) return {};
  return offline_badge;
}

// Empty only when the occupant has no player. An id missing from the players still yields a face,
// which vote_choices relies on when it dereferences the result.
std::optional<Face> face_of(const PartySnapshot& party, const SeatOccupant& occupant) {
  auto id = occupant.player();
  if (!id) return std::nullopt;
  auto player = std::ranges::find(party.players, *id, &protocol::Player::id);
  if (player == party.players.end()) return Face{.name = unknown_player};
  return Face{.name = player->name, .color = player->color, .avatar = player->avatar};
}

void draw_seats(const PartySnapshot& party, Painter& painter) {
  painter.label(seats_title, Tone::weak);
  for (const auto& seat : party.seats) {
    // Seat indexes start at 0 and people count from 1, so index 0 reads "P1".
    painter.seat_row(concat({"P", std::to_string(unsigned(seat.index) + 1), "  ",
                             occupant_text(party, seat.occupant)}),
                     face_of(party, seat.occupant));
  }
}

// Under a session that prepares: its loading progress and the label that goes with it.
void draw_progress(const protocol::SessionInfo& session, Painter& painter) {
  if (session.phase != protocol::SessionPhase::preparing) return;
  // Missing progress counts as 0 and anything above 100 is held there, so 130 shows "100%" and the
  // bar gets 1.0, never more.
  const unsigned percent = std::min(100u, unsigned(session.progress.value_or(0)));
  std::string text = session.progress_label.value_or(std::string());
  // The space belongs to the label: "Loading" at 40 gives "Loading 40%", and no label gives "40%".
  if (!text.empty()) text += ' ';
  text += std::to_string(percent) + "%";
  painter.progress(float(percent) / 100.0f, text);
}

// Both sessions can be present at once. Progress is drawn right after the label of its own
// session, since nothing else ties a bar to its game.
void draw_sessions(const PartySnapshot& party, Painter& painter) {
  if (party.active_session) {
    painter.label(concat({now_playing, party.active_session->game.text()}), Tone::plain);
    draw_progress(*party.active_session, painter);
  }
  if (party.warm_session) {
    painter.label(concat({up_next, party.warm_session->game.text(), " (",
                          protocol::debug_name(party.warm_session->phase), ")"}),
                  Tone::plain);
    draw_progress(*party.warm_session, painter);
  }
}

// The queue's first titles, in play order, then how many more wait.
void draw_queue(const PartySnapshot& party, Painter& painter) {
  // Inside this function the name hides the file's `waiting` text.
  const auto waiting = protocol::waiting_entries(party.playlist);
  // Leaving before the space keeps an empty queue from opening a gap above the action row.
  if (waiting.empty()) return;
  painter.space(10);
  painter.label(queue_title, Tone::weak);
  // With 8 entries this is 5: rows "1." to "5." and then "and 3 more". With exactly 5 the last
  // line is left out.
  const std::size_t shown = std::min(waiting.size(), queue_titles_shown);
  for (std::size_t i = 0; i < shown; ++i) {
    painter.label(concat({std::to_string(i + 1), ". ", waiting[i].title}), Tone::plain);
  }
  if (waiting.size() > shown) {
    painter.label(
        concat({queue_more_before, std::to_string(waiting.size() - shown), queue_more_after}),
        Tone::weak);
  }
}

void draw_actions(OverlayApp& app, Painter& painter) {
  // The tests below use positions in this array, 0 for the next game and 1 for resume, so
  // reordering the labels means changing them too.
  constexpr std::array labels = {next_game, resume};
  auto clicked = painter.button_row(labels);
  if (clicked == 0) app.send(protocol::client::Next{});
  if (clicked == 1) app.toggle_overlay();
}

void draw_shelf(OverlayApp& app, const PartySnapshot& party, std::size_t cursor, Painter& painter) {
  // Also guards the `size() - 1` below, which would wrap around for an empty library.
  if (party.library.empty()) return;
  painter.space(14);
  painter.label(shelf_title, Tone::weak);
  // The cursor is kept apart from the library and may lie past its end: cursor 9 with 4 games
  // selects row 3. The clamped value is used for drawing and is not stored in the app.
  std::size_t selected = std::min(cursor, party.library.size() - 1);
  // A long shelf scrolls, keeping the vote row below it on the screen.
  Reserve below;
  // The same test as in draw_vote, so room is held back exactly when the vote row will follow.
  if (vote_pending(party)) {
    below = vote_reserve;
    // The voters' faces take a line under the vote buttons.
    if (!party.vote.positions.empty()) ++below.label_lines;
  }
  painter.begin_scroll_area(below, party.library.size());
  for (std::size_t row = 0; row < party.library.size(); ++row) {
    const GameMeta& game = party.library[row];
    bool is_selected = row == selected;
    std::string text =
        concat({is_selected ? selected_marker : " ", " ", game.title, " ", badge(party, game)});
    if (painter.selectable(text, is_selected, is_selected ? Tone::strong : Tone::weak)) {
      // pick_from_shelf takes no row, so the cursor has to be on the clicked one first. The loop
      // goes on over the copied library, and the highlight stays on the old row until the next
      // frame.
      app.set_shelf_cursor(row);
      app.pick_from_shelf();
    }
  }
  painter.end_scroll_area();
}

// Each option with the seated players whose vote is on it, in seat order, and its count.
std::array<VoteChoice, vote_labels.size()> vote_choices(const PartySnapshot& party) {
  std::array<VoteChoice, vote_labels.size()> choices;
  for (std::size_t i = 0; i < vote_labels.size(); ++i) {
    choices[i].label = vote_labels[i];
    // Counts all votes on the option, including those of players without a seat, so it can exceed
    // the number of faces: three votes, two of them from seated players, give count 3 and two
    // voters.
    choices[i].count = std::size_t(std::ranges::count(
        party.vote.positions, protocol::vote_options[i], &protocol::VotePosition::option));
  }
  // Walking the seats rather than the votes is what puts the faces in seat order.
  for (const auto& seat : party.seats) {
    auto id = seat.occupant.player();
    if (!id) continue;
    auto position =
        std::ranges::find(party.vote.positions, *id, &protocol::VotePosition::player_id);
    if (position == party.vote.positions.end()) continue;
    auto option = std::ranges::find(protocol::vote_options, position->option);
    // An option's place in vote_options is also its place in `choices`. face_of has a value here,
    // because this occupant was just seen to have a player.
    choices[std::size_t(option - protocol::vote_options.begin())].voters.push_back(
        *face_of(party, seat.occupant));
  }
  return choices;
}

void draw_vote(OverlayApp& app, const PartySnapshot& party, Painter& painter) {
  if (!vote_pending(party)) return;
  painter.space(vote_space);
  painter.label(vote_title, Tone::weak);
  // The choices are in the order of vote_options, which lets the clicked index select the option
  // to send.
  auto clicked = painter.vote_row(vote_choices(party));
  if (!clicked) return;
  // A click votes for the first seated player, whoever clicked.
  for (const auto& seat : party.seats) {
    // Seats without a player are passed over; if no seat has one, the click sends nothing.
    if (auto player = seat.occupant.player()) {
      app.send(protocol::client::Vote{*player, protocol::vote_options[*clicked]});
      return;
    }
  }
}

void draw_join(const JoinInvite& invite, Painter& painter) {
  // The hint stands in for a missing code: the painter gets either a pointer to the code, which
  // stays owned by the invite, or the hint and a null pointer.
  painter.join_block(join_caption, invite.link, invite.code ? std::string_view{} : join_hint,
                     invite.code ? &*invite.code : nullptr);
}

}  // namespace

void draw_panel(OverlayApp& app, Painter& painter, const JoinInvite* invite) {
  // Both values are read before any section can handle a click.
  const std::optional<PartySnapshot> party = app.party();
  const std::size_t cursor = app.shelf_cursor();

  painter.space(8);
  // The link status is read apart from the party, so the header does not depend on whether there
  // is a party to draw.
  painter.header(title, app.connected() ? status_connected : status_offline);
  painter.separator(6);
  // Until a party is known there is nothing to lay out, so the frame ends before any column is
  // opened.
  if (!party) {
    painter.label(waiting, Tone::plain);
    return;
  }
  painter.space(6);
  // The party in two columns: who is here and what plays at the left, what to play next at
  // the right.
  painter.begin_column();
  draw_seats(*party, painter);
  painter.space(10);
  draw_sessions(*party, painter);
  draw_queue(*party, painter);
  painter.space(14);
  draw_actions(app, painter);
  painter.end_column();
  painter.begin_column();
  // This shares the right column with the shelf, so an invite pushes the shelf and the vote down.
  if (invite) draw_join(*invite, painter);
  draw_shelf(app, *party, cursor, painter);
  // Must come after the shelf, whose scroll area has left this space below itself.
  draw_vote(app, *party, painter);
  painter.end_column();
}

std::vector<std::string_view> party_texts(const PartySnapshot& party) {
  std::vector<std::string_view> texts;
  // An estimate that saves reallocations, not a limit: 4 players and 10 games reserve 26 places,
  // and a longer list simply grows.
  texts.reserve(party.players.size() + 2 * party.library.size() + 2);
  // Seated players first: past the atlas's limits they keep their characters longest.
  for (const auto& seat : party.seats) {
    if (auto id = seat.occupant.player()) {
      auto player = std::ranges::find(party.players, *id, &protocol::Player::id);
      // A seated id without a player has no name to add; the text drawn for it is among the
      // panel's fixed texts.
      if (player != party.players.end()) texts.push_back(player->name);
    }
  }
  // Seated players' names come a second time here. The earlier copy is what gives them their
  // priority.
  for (const auto& player : party.players) texts.push_back(player.name);
  for (const auto& game : party.library) texts.push_back(game.title);
  if (party.active_session) texts.push_back(party.active_session->game.text());
  if (party.warm_session) texts.push_back(party.warm_session->game.text());
  // Pointers to the optionals avoid copying the sessions. The views pushed below would dangle if
  // they pointed into a copy made for this loop.
  for (const auto* session : {&party.active_session, &party.warm_session}) {
    if (*session && (*session)->progress_label) texts.push_back(*(*session)->progress_label);
  }
  for (const auto& entry : protocol::waiting_entries(party.playlist)) {
    texts.push_back(entry.title);
  }
  return texts;
}

std::vector<std::string_view> panel_texts() {
  // These views refer to constants with static storage, so callers may keep them for as long as
  // they like.
  std::vector<std::string_view> texts = {
      title,       status_connected, status_offline,    waiting,
      seats_title, player_mark,      unknown_player,    bot,
      empty_seat,  now_playing,      up_next,           next_game,
      resume,      shelf_title,      selected_marker,   playing_badge,
      warm_badge,  offline_badge,    vote_title,        join_caption,
      join_hint,   queue_title,      queue_more_before, queue_more_after,
  };
  for (std::string_view label : vote_labels) texts.push_back(label);
  return texts;
}

}  // namespace tovaro::overlay::ui
