/*
 * Serves the host's page and state and carries out a player's removal, with `refuse_unless_host`
 * ahead of any other work in the three handlers. Bindings between profiles and players are read
 * and changed only inside `context.state.with`. A removal goes through the party first and touches
 * the bindings last, so a failed lookup or send leaves them as they were.
 */
#include "host_routes.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "access.hpp"
#include "json_body.hpp"
#include "pages.hpp"
#include "party_watch.hpp"
#include "request_record.hpp"
#include "tovaro/logging/log.hpp"
#include "tovaro/protocol/lan.hpp"
#include "tovaro/protocol/messages.hpp"

namespace tovaro::server {

namespace {

constexpr std::string_view kTarget = "tovaro_server";

}  // namespace

std::expected<RemoveRequest, json::Error> read_remove_request(const json::Value& value) {
  constexpr std::array<std::string_view, 1> keys{"keep_out"};
  json::Reader reader(request_wording);
  json::Record record(reader, value, request_fields(keys));
  const json::Value* keep_out = record.required("keep_out");
  // Stays empty when the key is missing or its value gives no boolean; `value_or(false)` below
  // then still has something to build the request from.
  std::optional<bool> flag;
  if (keep_out) flag = reader.boolean(*keep_out, record.path("keep_out"));
  return reader.result(RemoveRequest{flag.value_or(false)});
}

asio::awaitable<Response> serve_host_page(RequestContext context) {
  if (auto refused = refuse_unless_host(context)) co_return std::move(*refused);
  // Built once, by the first request that passes the check above, and shared afterwards.
  // Cache-Control has to be set before `make`, which writes the header out for good.
  static const auto page = [] {
    auto reply = fixed_reply("text/html; charset=utf-8", host_page());
    reply.set(http::field::cache_control, "no-store");
    return PreparedReply::make(std::move(reply));
  }();
  co_return PreparedResponse{page};
}

asio::awaitable<Response> host_state(RequestContext context) {
  if (auto refused = refuse_unless_host(context)) co_return std::move(*refused);
  auto players = context.state.with([](ServerState& state) {
    std::vector<protocol::PlayerId> held;
    for (const auto& [profile, player] : state.bound_players) held.emplace_back(player);
    return held;
  });
  // In a fixed order, each once (two profiles may have joined as one player).
  std::ranges::sort(players);
  // `unique` drops only neighbouring repeats, hence the sort before it: B, A, B becomes A, B, B
  // and then A, B.
  const auto repeated = std::ranges::unique(players);
  players.erase(repeated.begin(), repeated.end());

  std::string body;
  json::ObjectWriter writer(body);
  writer.open().key("join_url").string(protocol::web_base_url() + "/mobile");
  // The callback appends to the same `body` the writer fills, so `body` may be moved away only
  // after `close`.
  writer.list("phone_players", players,
              [&body](const protocol::PlayerId& id) { json::write_string(body, id.to_string()); });
  writer.close();
  auto reply = json_reply(std::move(body));
  reply.set(http::field::cache_control, "no-store");
  co_return reply;
}

asio::awaitable<Response> remove_player(RequestContext context) {
  if (auto refused = refuse_unless_host(context)) co_return std::move(*refused);
  auto request = read_json_body(context.body(), read_remove_request);
  if (!request) co_return std::move(request.error());
  auto player = protocol::PlayerId::parse(context.param("player_id"));
  if (!player) co_return empty_reply(http::status::not_found);
  if (!context.party) co_return empty_reply(http::status::bad_gateway);

  PartyWatch::Use use(context.party);
  // Two levels of answer: an empty result means the question got no answer (502), while a
  // contained false means the player is not in the party (404).
  auto member = co_await context.party->member(*player);
  if (!member) co_return empty_reply(http::status::bad_gateway);
  if (!*member) co_return empty_reply(http::status::not_found);
  protocol::ClientMessage leave = protocol::client::LeaveParty{*player};
  if (!co_await context.party->send(std::move(leave))) {
    co_return empty_reply(http::status::bad_gateway);
  }
  // The profiles that held the player let go of it; with keep_out they may not join again.
  const bool keep_out = request->keep_out;
  context.state.with([&player, keep_out](ServerState& state) {
    // The predicate also records the profile, because the binding that names it is gone
    // afterwards. If two profiles hold the player, both are erased and, with `keep_out`, both are
    // barred.
    std::erase_if(state.bound_players, [&](const auto& binding) {
      if (binding.second != player->uuid()) return false;
      if (keep_out) state.kept_out.insert(binding.first);
      return true;
    });
  });
  log::info(kTarget, "the host removed a player",
            {{"player", player->debug()}, {"keep_out", keep_out ? "true" : "false"}});
  co_return empty_reply(http::status::no_content);
}

}  // namespace tovaro::server
