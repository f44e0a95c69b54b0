#include "party_routes.hpp"

#include <algorithm>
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

std::optional<PlayerId> bound_player(const SharedState& state, const std::string& profile_id) {
  return state.with([&profile_id](ServerState& s) -> std::optional<PlayerId> {
    auto it = s.bound_players.find(profile_id);
    if (it == s.bound_players.end()) return std::nullopt;
    return PlayerId(it->second);
  });
}

bool in_party(const protocol::PartySnapshot& party, const PlayerId& player) {
  return std::ranges::find(party.players, player, &protocol::Player::id) != party.players.end();
}

bool profile_exists(const SharedState& state, const std::string& profile_id) {
  return state.with([&profile_id](ServerState& s) { return s.profiles.contains(profile_id); });
}

}  // namespace

asio::awaitable<std::expected<Voter, Response>> find_player(SharedState state,
                                                            std::shared_ptr<PartyWatch> watch,
                                                            std::string profile_id) {
  if (!profile_exists(state, profile_id)) {
    co_return std::unexpected(empty_reply(http::status::not_found));
  }
  auto player = bound_player(state, profile_id);
  if (!player) {
    co_return std::unexpected(
        text_reply(http::status::conflict, "This profile has no player in the party."));
  }
  auto party = co_await watch->party();
  if (!party) co_return std::unexpected(empty_reply(http::status::bad_gateway));
  if (!in_party(*party, *player)) {
    co_return std::unexpected(
        text_reply(http::status::conflict, "This profile's player is not in the party."));
  }
  co_return Voter{*player, std::move(*party)};
}

namespace {

// One phone's event stream: the preamble, then whatever the watch has for it; the phone stops
// following the party when the stream ends.
class PartyStream : public BodySource {
 public:
  PartyStream(std::shared_ptr<PartyWatch> watch, PartySubscriberPtr subscriber)
      : watch_(std::move(watch)), subscriber_(std::move(subscriber)) {}
  ~PartyStream() override { watch_->unsubscribe(subscriber_); }

  asio::awaitable<std::optional<std::string>> next() override {
    if (!started_) {
      started_ = true;
      co_return std::string(party_stream_preamble);
    }
    co_return co_await subscriber_->next(watch_->config().heartbeat);
  }

 private:
  std::shared_ptr<PartyWatch> watch_;
  PartySubscriberPtr subscriber_;
  bool started_ = false;
};

}  // namespace

asio::awaitable<Response> party_events(RequestContext context) {
  if (!context.party) {
    co_return text_reply(http::status::service_unavailable, "The party cannot be followed here.");
  }
  auto subscriber = context.party->subscribe(context.executor);
  if (!subscriber) {
    co_return text_reply(http::status::service_unavailable,
                         "Too many phones are following the party; try again later.");
  }
  auto reply = streamed_reply(http::status::ok,
                              std::make_unique<PartyStream>(context.party, std::move(subscriber)));
  reply.set(http::field::content_type, "text/event-stream");
  reply.set(http::field::cache_control, "no-cache");
  co_return std::move(reply);
}

std::expected<protocol::VoteOption, json::Error> read_vote_request(const json::Value& value) {
  static constexpr std::array<std::string_view, 1> keys{"option"};
  json::Reader reader(request_wording);
  json::Record record(reader, value, request_fields(keys));
  auto option = record.name<protocol::VoteOption>("option", protocol::vote_option_names);
  return reader.result(option.value_or(protocol::VoteOption::replay));
}

asio::awaitable<Response> vote_from_phone(RequestContext context) {
  std::string profile_id(context.param("id"));
  if (auto refused = refuse_unless_owner(context, profile_id)) co_return std::move(*refused);
  auto option = read_json_body(context.body(), read_vote_request);
  if (!option) co_return std::move(option.error());
  if (!context.party) co_return empty_reply(http::status::bad_gateway);
  PartyWatch::Use use(context.party);
  auto voter = co_await find_player(context.state, context.party, profile_id);
  if (!voter) co_return std::move(voter.error());
  if (!protocol::vote_pending(voter->party)) {
    co_return text_reply(http::status::conflict, "No vote is open right now.");
  }
  std::string vote = protocol::to_json(protocol::client::Vote{voter->player, *option});
  if (!co_await context.party->send(std::move(vote))) {
    co_return empty_reply(http::status::bad_gateway);
  }
  log::info(kTarget, "vote from a phone",
            {{"profile", profile_id},
             {"player", voter->player.debug()},
             {"option", protocol::wire_name(*option)}});
  co_return empty_reply(http::status::no_content);
}

asio::awaitable<Response> leave_from_phone(RequestContext context) {
  std::string profile_id(context.param("id"));
  if (auto refused = refuse_unless_owner(context, profile_id)) co_return std::move(*refused);
  if (!context.party) co_return empty_reply(http::status::bad_gateway);
  PartyWatch::Use use(context.party);
  auto voter = co_await find_player(context.state, context.party, profile_id);
  if (!voter) co_return std::move(voter.error());
  std::string leave = protocol::to_json(protocol::client::LeaveParty{voter->player});
  if (!co_await context.party->send(std::move(leave))) {
    co_return empty_reply(http::status::bad_gateway);
  }
  context.state.with([&profile_id](ServerState& s) { s.bound_players.erase(profile_id); });
  log::info(kTarget, "leave from a phone",
            {{"profile", profile_id}, {"player", voter->player.debug()}});
  co_return empty_reply(http::status::no_content);
}

}  // namespace tovaro::server
