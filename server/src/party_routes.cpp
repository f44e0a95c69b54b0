/*
 * Lets phones follow the party and act in it on behalf of a profile. A vote or a leave passes the
 * owner check, then `find_player` turns the profile id into the player the watch knows, and a
 * message naming that player goes out through the same watch. The link between profile and player
 * is the `bound_players` entry, which a leave removes.
 */
#include "party_routes.hpp"

#include <array>

#include "access.hpp"
#include "json_body.hpp"
#include "party_watch.hpp"
#include "request_record.hpp"
#include "tovaro/logging/log.hpp"
#include "tovaro/protocol/messages.hpp"
#include "tovaro/protocol/party.hpp"

namespace tovaro::server {

namespace {

using protocol::PlayerId;
constexpr std::string_view kTarget = "tovaro_server";

}  // namespace

// Gives 404 for an unknown profile, 409 when it has no player or that player has left the party,
// and 502 when the watch has no answer. The parameters are values because the coroutine still
// needs them after it suspends.
asio::awaitable<std::expected<PartyMember, Response>> find_player(SharedState state,
                                                                  std::shared_ptr<PartyWatch> watch,
                                                                  std::string profile_id) {
  struct Binding {
    bool profile = false;
    std::optional<PlayerId> player;
  };
  // One `with` covers both lookups, so they describe the same moment; the copied result is then
  // used without the state during the wait below.
  const Binding binding = state.with([&profile_id](ServerState& s) {
    if (!s.profiles.contains(profile_id)) return Binding{};
    auto it = s.bound_players.find(profile_id);
    if (it == s.bound_players.end()) return Binding{true, std::nullopt};
    return Binding{true, PlayerId(it->second)};
  });
  if (!binding.profile) co_return std::unexpected(empty_reply(http::status::not_found));
  if (!binding.player) {
    co_return std::unexpected(
        text_reply(http::status::conflict, "This profile has no player in the party."));
  }
  auto member = co_await watch->member(*binding.player);
  // Two layers: the outer one is empty when the watch could not tell, the inner one when this
  // player is not there.
  if (!member) co_return std::unexpected(empty_reply(http::status::bad_gateway));
  if (!*member) {
    co_return std::unexpected(
        text_reply(http::status::conflict, "This profile's player is not in the party."));
  }
  co_return std::move(**member);
}

asio::awaitable<Response> party_events(RequestContext context) {
  if (!context.party) {
    co_return text_reply(http::status::service_unavailable, "The party cannot be followed here.");
  }
  auto subscriber = context.party->subscribe(context.executor);
  if (!subscriber) {
    co_return text_reply(http::status::service_unavailable,
                         "Too many phones are following the party; try again later.");
  }
  auto reply = streamed_reply(http::status::ok, std::move(subscriber));
  reply.set(http::field::content_type, "text/event-stream");
  reply.set(http::field::cache_control, "no-cache");
  co_return std::move(reply);
}

std::expected<protocol::VoteOption, json::Error> read_vote_request(const json::Value& value) {
  static constexpr std::array<std::string_view, 1> keys{"option"};
  json::Reader reader(request_wording);
  json::Record record(reader, value, request_fields(keys));
  auto option = record.name<protocol::VoteOption>("option", protocol::vote_option_names);
  // The fallback only fills the argument: an option the reader refused comes back as its error,
  // not as a replay vote.
  return reader.result(option.value_or(protocol::VoteOption::replay));
}

asio::awaitable<Response> vote_from_phone(RequestContext context) {
  std::string profile_id(context.param("id"));
  if (auto refused = refuse_unless_owner(context, profile_id)) co_return std::move(*refused);
  auto option = read_json_body(context.body(), read_vote_request);
  if (!option) co_return std::move(option.error());
  if (!context.party) co_return empty_reply(http::status::bad_gateway);
  // Lives until the coroutine ends, so it spans both the lookup and the send.
  PartyWatch::Use use(context.party);
  auto member = co_await find_player(context.state, context.party, profile_id);
  if (!member) co_return std::move(member.error());
  if (!member->vote_pending) {
    co_return text_reply(http::status::conflict, "No vote is open right now.");
  }
  protocol::ClientMessage vote = protocol::client::Vote{member->player, *option};
  if (!co_await context.party->send(std::move(vote))) {
    co_return empty_reply(http::status::bad_gateway);
  }
  log::info(kTarget, "vote from a phone",
            {{"profile", profile_id},
             {"player", member->player.debug()},
             {"option", protocol::wire_name(*option)}});
  co_return empty_reply(http::status::no_content);
}

asio::awaitable<Response> leave_from_phone(RequestContext context) {
  std::string profile_id(context.param("id"));
  if (auto refused = refuse_unless_owner(context, profile_id)) co_return std::move(*refused);
  if (!context.party) co_return empty_reply(http::status::bad_gateway);
  PartyWatch::Use use(context.party);
  auto member = co_await find_player(context.state, context.party, profile_id);
  if (!member) co_return std::move(member.error());
  protocol::ClientMessage leave = protocol::client::LeaveParty{member->player};
  if (!co_await context.party->send(std::move(leave))) {
    co_return empty_reply(http::status::bad_gateway);
  }
  // Done only after a successful send: on a 502 the binding stays and the phone can try again.
  // After it, a second leave gets 409 from `find_player`.
  context.state.with([&profile_id](ServerState& s) { s.bound_players.erase(profile_id); });
  log::info(kTarget, "leave from a phone",
            {{"profile", profile_id}, {"player", member->player.debug()}});
  co_return empty_reply(http::status::no_content);
}

}  // namespace tovaro::server
