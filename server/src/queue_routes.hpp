#pragma once
// The routes through which the guests fill the party's queue and tune its games, and the
// host keeps it in order:
//   POST   /api/profiles/:id/queue         {"game": "<id>"}: the game goes to the end
//   DELETE /api/profiles/:id/queue/:game   the guest's own waiting entry goes
//   POST   /api/profiles/:id/settings      {"game", "key", "value"}: "set_setting"
//   DELETE /api/host/queue/:game           the host takes out any waiting entry
//   POST   /api/host/queue/:game/move      {"direction": "up" | "down"}
// The guests' routes act for the calling phone's own profile (`refuse_unless_owner`), whose
// player must be in the party; the host's answer the host computer only. Every edit goes
// through the party watch, the queue's one owner. 204 when sent; the refusals, with their
// plain texts, are in queue.hpp.

#include "router.hpp"

namespace tovaro::server {

asio::awaitable<Response> add_to_queue_from_phone(RequestContext context);
asio::awaitable<Response> take_out_from_phone(RequestContext context);
asio::awaitable<Response> change_setting_from_phone(RequestContext context);
asio::awaitable<Response> take_out_by_host(RequestContext context);
asio::awaitable<Response> move_by_host(RequestContext context);

}  // namespace tovaro::server
