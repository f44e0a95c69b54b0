#pragma once
// The profile and store routes: thin handlers over `ServerState`, each holding the lock for
// one operation only.
//   GET  /api/profiles          list_profiles  200 JSON array of every profile
//   POST /api/profiles          save_profile   200 the profile as stored
//   GET  /api/profiles/:id      get_profile    200 the profile, or 404 with an empty body
//   POST /api/profiles/:id/buy  buy_game       200 the profile after the purchase, or 404
//   GET  /api/profiles/:id/admission  profile_admission  204 may join, 403 kept out by the host
//   GET  /api/store             store_reply    200 JSON array of the store's items
// A profile saved with a phone's key is that phone's: saving over it, buying and every other
// route that acts on it take only that key (see access.hpp).

#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "router.hpp"

namespace tovaro::server {

// The body of a purchase: the game to add to the profile's library.
struct BuyRequest {
  std::string game_id;
};
std::expected<BuyRequest, json::Error> read_buy_request(const json::Value& value);

asio::awaitable<Response> list_profiles(RequestContext context);
asio::awaitable<Response> save_profile(RequestContext context);
asio::awaitable<Response> get_profile(RequestContext context);
asio::awaitable<Response> buy_game(RequestContext context);
asio::awaitable<Response> profile_admission(RequestContext context);
// The store's reply, made once: the store never changes after start-up. It borrows the JSON
// text of `state`, which must outlive it.
std::shared_ptr<const PreparedReply> store_reply(const SharedState& state);

}  // namespace tovaro::server
