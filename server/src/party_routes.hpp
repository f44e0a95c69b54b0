#pragma once
// The routes through which a phone follows the party and takes part in it:
//   GET  /api/party/events         the party as Server-Sent Events ("party", "offline")
//   POST /api/profiles/:id/vote    {"option": "replay" | "skip" | "next_game" | "quit"}
//   POST /api/profiles/:id/leave   the profile's player leaves the party
// All go through the server's one `PartyWatch`.

#include <expected>
#include <memory>
#include <optional>

#include "party_watch.hpp"
#include "router.hpp"
#include "tovaro/json/json.hpp"
#include "tovaro/protocol/types.hpp"

namespace tovaro::server {

// The profile's player in the newest party; or the refusal: 404 for an unknown profile, 409
// "This profile has no player in the party." or "This profile's player is not in the
// party.", 502 when the party cannot be had. To be awaited while a `PartyWatch::Use` is held.
asio::awaitable<std::expected<PartyMember, Response>> find_player(SharedState state,
                                                                  std::shared_ptr<PartyWatch> watch,
                                                                  std::string profile_id);

// The body of a vote: one key, "option", naming a vote option.
std::expected<protocol::VoteOption, json::Error> read_vote_request(const json::Value& value);

asio::awaitable<Response> party_events(RequestContext context);
asio::awaitable<Response> vote_from_phone(RequestContext context);
asio::awaitable<Response> leave_from_phone(RequestContext context);

}  // namespace tovaro::server
