#pragma once
// What the person at the host computer may do: the host page and the routes behind it. Every
// one answers only the host computer itself (see `refuse_unless_host`).
//   GET  /host                                   the host page
//   GET  /api/host/state                         {"join_url": …, "phone_players": [player ids]}
//   POST /api/host/players/:player_id/remove     {"keep_out": bool} → 204; the player leaves
//        the party; with keep_out, the profile that held the player may not join again until
//        the server restarts. 404: no such player in the party; 502: the daemon is unreachable.

#include <expected>

#include "router.hpp"
#include "tovaro/json/json.hpp"

namespace tovaro::server {

struct RemoveRequest {
  bool keep_out = false;
};
std::expected<RemoveRequest, json::Error> read_remove_request(const json::Value& value);

asio::awaitable<Response> serve_host_page(RequestContext context);
asio::awaitable<Response> host_state(RequestContext context);
asio::awaitable<Response> remove_player(RequestContext context);

}  // namespace tovaro::server
