#pragma once
// POST /api/profiles/:id/join: brings a saved profile into the running party through one
// short WebSocket conversation with the daemon.
//
//   open (at most 2 s) → hello → welcome (at most 2 s) → target chosen from `seat` (wins) or
//     `claim` (a claimed player missing from the welcome gives way to the profile's own player
//     when that one is in it, else to none: the profile joins as a new player)
//     → refused: 200 "no_such_seat" / "already_signed_in", connection dropped
//     → no target: join_party, then the new player awaited (at most 2 s; only with a welcome)
//     → target: rename_player, set_player_color, set_player_avatar
//   → binding recorded in `bound_players` → close frame → 200 "joined" / "claimed".
//
// Other replies: the body refusals of every JSON route (400/413/415/422); 422 with a plain
// text reason when `daemon_addr` names another machine (checked before anything else is
// done: no name is resolved, no connection opened); 404 with an empty body for an unknown
// profile; 502 with an empty body when the daemon cannot be reached (logged at error level).
// Each send is bounded by 2 s too, so a join answers within about 6 s whatever the daemon does.
// The state lock is taken only for single lookups and updates, never while the daemon talks.

#include <boost/asio/awaitable.hpp>

#include "router.hpp"

namespace tovaro::server {

asio::awaitable<Response> join_session(RequestContext context);

}  // namespace tovaro::server
