#pragma once
// The panel the room looks at while the overlay is shown: the header with the link status,
// the seats, what plays now and what is up next, the action row, the shelf of games and,
// after a game has finished, the vote on what comes next.
//
// It is drawn from a copy of the party taken when drawing starts. Clicks act on the
// `OverlayApp` at once, through the same operations the controllers use; the rest of the
// frame is still drawn from the copy.

#include <string_view>
#include <vector>

#include "tovaro/overlay/app.hpp"
#include "ui/join_invite.hpp"
#include "ui/painter.hpp"

namespace tovaro::overlay::ui {

// With an `invite`, the party screen also shows guests how to join from their phones.
void draw_panel(OverlayApp& app, Painter& painter, const JoinInvite* invite = nullptr);

// Every fixed text the panel draws, so the fonts can hold all of their characters.
std::vector<std::string_view> panel_texts();

// The texts of `party` the panel draws (names, titles, game ids), seated players' names
// first. They point into `party`.
std::vector<std::string_view> party_texts(const protocol::PartySnapshot& party);

}  // namespace tovaro::overlay::ui
