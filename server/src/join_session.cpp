#include "join_session.hpp"

#include <algorithm>
#include <chrono>
#include <unordered_set>

#include "access.hpp"
#include "daemon_link.hpp"
#include "join_reply.hpp"
#include "join_request.hpp"
#include "json_body.hpp"
#include "tovaro/logging/log.hpp"
#include "tovaro/protocol/messages.hpp"

namespace tovaro::server {

namespace {

using protocol::PlayerId;
namespace client = protocol::client;
constexpr std::string_view kTarget = "tovaro_server";

// The seat on which `player` sits, or none.
std::optional<protocol::SeatIndex> seat_of(const protocol::PartySnapshot& party,
                                           const PlayerId& player) {
  for (const protocol::Seat& seat : party.seats) {
    if (seat.occupant.player() == player) return seat.index;
  }
  return std::nullopt;
}

// The player on seat `index` of the party, or none when that seat is missing, empty or ai.
std::optional<PlayerId> player_on(const protocol::PartySnapshot& party, protocol::SeatIndex index) {
  auto seat = std::ranges::find(party.seats, index, &protocol::Seat::index);
  if (seat == party.seats.end()) return std::nullopt;
  return seat->occupant.player();
}

client::JoinParty join_message(const Profile& profile) {
  client::JoinParty join;
  join.name = profile.username;
  join.color = profile.color;
  join.avatar = profile.avatar;
  for (const std::string& game : profile.owned_games) join.library.emplace_back(game);
  return join;
}

// The party of the first "welcome" within the link's reply limit, passing over every other
// message; none when the connection ends or the time passes first.
asio::awaitable<std::optional<protocol::PartySnapshot>> read_welcome(DaemonLinkPtr link) {
  const auto deadline = std::chrono::steady_clock::now() + link->limits.reply;
  for (;;) {
    auto message = co_await next_message(link, deadline);
    if (!message) co_return std::nullopt;
    if (auto* welcome = std::get_if<protocol::server::Welcome>(&*message)) {
      co_return std::move(welcome->party);
    }
  }
}

// The first player, in list order, of the first "party_state" that lists a player whose id
// is not in `known` and whose name is byte-equal to `name` (the name this join asked for),
// within the link's reply limit; none when the connection ends or the time passes first.
asio::awaitable<std::optional<PlayerId>> wait_for_new_player(DaemonLinkPtr link,
                                                             std::unordered_set<PlayerId> known,
                                                             std::string name) {
  const auto deadline = std::chrono::steady_clock::now() + link->limits.reply;
  for (;;) {
    auto message = co_await next_message(link, deadline);
    if (!message) co_return std::nullopt;
    auto* state = std::get_if<protocol::server::PartyState>(&*message);
    if (!state) continue;
    for (const protocol::Player& player : state->party.players) {
      if (!known.contains(player.id) && player.name == name) co_return player.id;
    }
  }
}

}  // namespace

asio::awaitable<Response> join_session(RequestContext context) {
  std::string profile_id(context.param("id"));
  if (auto refused = refuse_unless_owner(context, profile_id)) co_return std::move(*refused);
  auto request = read_json_body(context.body(), read_join_request);
  if (!request) co_return std::move(request.error());

  const std::string address = request->daemon_addr.value_or(context.config.party.daemon_addr);
  auto endpoint = check_daemon_addr(address);
  if (!endpoint && endpoint.error().problem == AddressProblem::not_loopback) {
    co_return text_reply(http::status::unprocessable_entity, endpoint.error().reason);
  }

  auto [profile, kept_out] = context.state.with([&profile_id](ServerState& s) {
    return std::pair{s.get_profile(profile_id), s.kept_out.contains(profile_id)};
  });
  if (!profile) co_return empty_reply(http::status::not_found);
  if (kept_out) co_return text_reply(http::status::forbidden, std::string(kept_out_text));

  const std::string url = "ws://" + address;
  std::expected<DaemonLinkPtr, std::string> opened = std::unexpected(std::string());
  if (endpoint) {
    opened = co_await open_daemon_link(context.executor, *endpoint, address,
                                       context.config.daemon_limits);
  } else {
    opened = std::unexpected(endpoint.error().reason);
  }
  if (!opened) {
    log::error(kTarget, "Failed to connect to Tovaro daemon at " + log::clip(url) + ": " +
                            log::clip(opened.error()));
    co_return empty_reply(http::status::bad_gateway);
  }
  DaemonLinkPtr link = std::move(*opened);

  // Every message text is made before its co_await: GCC 12 destroys temporaries inside a
  // co_await expression twice.
  std::string hello = protocol::to_json(client::Hello{});
  co_await send_text(link, std::move(hello));
  std::optional<protocol::PartySnapshot> welcome = co_await read_welcome(link);
  std::unordered_set<PlayerId> known;
  if (welcome) {
    for (const protocol::Player& player : welcome->players) known.insert(player.id);
  }

  std::optional<PlayerId> target = request->claim;
  const bool target_from_seat = welcome && request->seat;
  if (target_from_seat) {
    target = player_on(*welcome, *request->seat);
    if (!target) {
      log::warn(kTarget, "claim for a seat nobody is sitting in",
                {{"seat", static_cast<int>(*request->seat)}});
      drop_link(*link);
      co_return json_reply(no_such_seat_reply(*request->seat));
    }
  }

  auto held = context.state.with([&profile_id](ServerState& s) -> std::optional<PlayerId> {
    auto it = s.bound_players.find(profile_id);
    if (it == s.bound_players.end()) return std::nullopt;
    return PlayerId(it->second);
  });
  // A claim for a player who is no longer in the party (the daemon or the party restarted,
  // and the page still sends the player it was bound to): the profile's own player when it
  // is there, otherwise the profile joins as a new player, so that later saves update that
  // one instead of nobody.
  if (welcome && !target_from_seat && target && !known.contains(*target)) {
    target = held && known.contains(*held) ? held : std::nullopt;
  }
  // Another phone's player is not this phone's to take, by claim or by seat.
  const bool taken = target && context.state.with([&target, &profile_id](ServerState& s) {
    return s.held_by_another_phone(target->uuid(), profile_id);
  });
  if (taken) {
    log::info(kTarget, "refusing a player another phone holds",
              {{"profile", log::clip(profile_id)}, {"want", target->debug()}});
    drop_link(*link);
    auto seat = welcome ? seat_of(*welcome, *target) : std::nullopt;
    co_return json_reply(already_signed_in_reply(*target, seat));
  }
  if (target && held && welcome && known.contains(*held) && *held != *target) {
    log::info(
        kTarget, "refusing a second seat for one profile",
        {{"profile", log::clip(profile_id)}, {"held", held->debug()}, {"want", target->debug()}});
    drop_link(*link);
    co_return json_reply(already_signed_in_reply(*held, seat_of(*welcome, *held)));
  }

  std::optional<PlayerId> result;
  if (!target) {
    std::string join = protocol::to_json(join_message(*profile));
    co_await send_text(link, std::move(join));
    // Without a welcome there is no list of known players to tell the new one by, so any
    // player seen now could be somebody else's: the join is sent but nobody is bound.
    if (welcome) {
      result = co_await wait_for_new_player(link, std::move(known), profile->username);
    }
  } else {
    std::vector<std::string> updates{
        protocol::to_json(client::RenamePlayer{*target, profile->username}),
        protocol::to_json(client::SetPlayerColor{*target, profile->color}),
        protocol::to_json(client::SetPlayerAvatar{*target, profile->avatar})};
    for (std::string& update : updates) co_await send_text(link, std::move(update));
    result = target;
  }

  if (result) {
    context.state.with([&profile_id, &result](ServerState& s) {
      s.bound_players.insert_or_assign(profile_id, result->uuid());
    });
  }
  close_link(link);
  co_return json_reply(
      joined_reply(target, profile->owned_games, profile->username, result, request->seat));
}

}  // namespace tovaro::server
