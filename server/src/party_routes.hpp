#pragma once
// The routes through which a phone follows the party and takes part in it:
//   GET  /api/party/events         the party as Server-Sent Events ("party", "offline")
//   POST /api/profiles/:id/vote    {"option": "replay" | "skip" | "next_game" | "quit"}
//   POST /api/profiles/:id/leave   the profile's player leaves the party
// All go through the server's one `PartyWatch`.

#include <expected>
#include <optional>

#include "router.hpp"
#include "tovaro/json/json.hpp"
#include "tovaro/protocol/types.hpp"

namespace tovaro::server {

// The body of a vote: one key, "option", naming a vote option.
std::expected<protocol::VoteOption, json::Error> read_vote_request(const json::Value& value);

asio::awaitable<Response> party_events(RequestContext context);
asio::awaitable<Response> vote_from_phone(RequestContext context);
asio::awaitable<Response> leave_from_phone(RequestContext context);

}  // namespace tovaro::server
