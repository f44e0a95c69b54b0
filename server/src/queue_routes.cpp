/*
 * Handles the requests of phones and of the host to edit the queue or change a setting, and passes
 * them to the party watch. Each handler first checks that the caller may act, then reads the body
 * if the route takes one, then answers 502 if there is no party. Phone requests next turn the
 * profile into a player, whose id the queue rules and credits work with. Host edits skip that
 * step. A successful change is answered with 204 and no body.
 */
#include "queue_routes.hpp"

#include "access.hpp"
#include "json_body.hpp"
#include "party_routes.hpp"
#include "party_watch.hpp"
#include "queue.hpp"
#include "tovaro/logging/log.hpp"

namespace tovaro::server {

namespace {

constexpr std::string_view kTarget = "tovaro_server";

Response refused(const Refusal& refusal) {
  if (refusal.text.empty()) return empty_reply(refusal.status);
  return text_reply(refusal.status, refusal.text);
}

// The ids are taken by value, so they live in the coroutine's frame and stay valid across both
// awaits. The caller must have checked that `context.party` is set.
asio::awaitable<Response> edit_for_player(RequestContext context, std::string profile_id,
                                          protocol::GameId game, bool add) {
  // Held until the coroutine returns, so it spans the player lookup as well as the edit.
  PartyWatch::Use use(context.party);
  auto member = co_await find_player(context.state, context.party, profile_id);
  if (!member) co_return std::move(member.error());
  // No conditional expression of temporaries here: GCC 12 miscompiles them in coroutines.
  QueueEdit edit;
  if (add) {
    // The game is copied, not moved, because the log line after the edit still needs it.
    edit = AddToQueue{game, member->player};
  } else {
    // Naming the player here makes the rules compare it with the adder, so a phone cannot take out
    // another guest's game.
    edit = TakeOutOfQueue{game, member->player};
  }
  auto edited = co_await context.party->edit_queue(std::move(edit));
  if (!edited) co_return refused(edited.error());
  log::info(kTarget, add ? "a phone queued a game" : "a phone took its game out of the queue",
            {{"profile", profile_id}, {"player", member->player.debug()}, {"game", game.text()}});
  co_return empty_reply(http::status::no_content);
}

asio::awaitable<Response> edit_by_host(RequestContext context, QueueEdit edit) {
  PartyWatch::Use use(context.party);
  auto edited = co_await context.party->edit_queue(std::move(edit));
  if (!edited) co_return refused(edited.error());
  co_return empty_reply(http::status::no_content);
}

}  // namespace

asio::awaitable<Response> add_to_queue_from_phone(RequestContext context) {
  // Copied out because the context itself is moved into the next coroutine.
  std::string profile_id(context.param("id"));
  if (auto refusal = refuse_unless_owner(context, profile_id)) co_return std::move(*refusal);
  auto game = read_json_body(context.body(), read_queue_request);
  if (!game) co_return std::move(game.error());
  if (!context.party) co_return empty_reply(http::status::bad_gateway);
  co_return co_await edit_for_player(std::move(context), std::move(profile_id), std::move(*game),
                                     true);
}

asio::awaitable<Response> take_out_from_phone(RequestContext context) {
  std::string profile_id(context.param("id"));
  if (auto refusal = refuse_unless_owner(context, profile_id)) co_return std::move(*refusal);
  if (!context.party) co_return empty_reply(http::status::bad_gateway);
  protocol::GameId game(context.param("game"));
  co_return co_await edit_for_player(std::move(context), std::move(profile_id), std::move(game),
                                     false);
}

asio::awaitable<Response> change_setting_from_phone(RequestContext context) {
  std::string profile_id(context.param("id"));
  if (auto refusal = refuse_unless_owner(context, profile_id)) co_return std::move(*refusal);
  auto change = read_json_body(context.body(), read_setting_request);
  if (!change) co_return std::move(change.error());
  if (!context.party) co_return empty_reply(http::status::bad_gateway);
  PartyWatch::Use use(context.party);
  auto member = co_await find_player(context.state, context.party, profile_id);
  if (!member) co_return std::move(member.error());
  // The result is an optional within an optional: an empty outer one becomes a 502, while an empty
  // inner one means the change fits what the game declares.
  auto refusal = context.party->read_party([&change](const protocol::PartySnapshot& party) {
    return check_setting(party.settings, *change);
  });
  if (!refusal) co_return empty_reply(http::status::bad_gateway);
  if (*refusal) co_return refused(**refusal);
  // Both names are copied before `change` is moved into the call below, since the log line uses
  // them afterwards.
  const std::string game = change->game.text();
  const std::string key = change->key;
  // A false result is also answered with 502, and the change is then not logged.
  if (!co_await context.party->change_setting(std::move(*change), member->player)) {
    co_return empty_reply(http::status::bad_gateway);
  }
  log::info(
      kTarget, "a phone changed a setting",
      {{"profile", profile_id}, {"player", member->player.debug()}, {"game", game}, {"key", key}});
  co_return empty_reply(http::status::no_content);
}

asio::awaitable<Response> take_out_by_host(RequestContext context) {
  if (auto refusal = refuse_unless_host(context)) co_return std::move(*refusal);
  if (!context.party) co_return empty_reply(http::status::bad_gateway);
  protocol::GameId game(context.param("game"));
  // The empty second field stands for the host, so the adder check does not apply.
  QueueEdit edit = TakeOutOfQueue{std::move(game), {}};
  co_return co_await edit_by_host(std::move(context), std::move(edit));
}

asio::awaitable<Response> move_by_host(RequestContext context) {
  if (auto refusal = refuse_unless_host(context)) co_return std::move(*refusal);
  auto up = read_json_body(context.body(), read_move_request);
  if (!up) co_return std::move(up.error());
  if (!context.party) co_return empty_reply(http::status::bad_gateway);
  protocol::GameId game(context.param("game"));
  // `*up` is the direction already read as a bool, true for a move towards the head. The rules
  // still refuse it if the entry is at that end.
  QueueEdit edit = MoveInQueue{std::move(game), *up};
  co_return co_await edit_by_host(std::move(context), std::move(edit));
}

}  // namespace tovaro::server
