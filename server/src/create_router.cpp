/*
 * Builds the server's router: it takes over the shared state, binds each method and path to a
 * ready-made reply or a handler, and ends with the static files as fallback. The table is filled
 * before serving starts, because connections share it as constant data.
 */
#include "host_routes.hpp"
#include "installer_routes.hpp"
#include "join_session.hpp"
#include "pages.hpp"
#include "party_routes.hpp"
#include "profile_routes.hpp"
#include "qr_routes.hpp"
#include "queue_routes.hpp"
#include "router.hpp"
#include "static_files.hpp"

namespace tovaro::server {

// The route table, in registration order. Each handler module adds its own lines here.
Router create_router(SharedState state) {
  // The state is moved into the router here, so later lines must reach it through
  // `router.state()`.
  Router router(std::move(state));
  using enum http::verb;

  // Replies that never change are written out once, here.
  const auto studio = studio_reply();
  router.add(get, "/studio", studio);
  router.add(get, "/mobile", studio);
  router.add(get, "/session/:session_id", studio);
  router.add(get, "/api/profiles", list_profiles);
  // With `RouteBody::json` the connection checks the Content-Type and size and reads the body
  // before calling the handler; a route without it gets no such step.
  router.add(post, "/api/profiles", save_profile, RouteBody::json);
  router.add(get, "/api/profiles/:id", get_profile);
  router.add(post, "/api/profiles/:id/buy", buy_game, RouteBody::json);
  router.add(post, "/api/profiles/:id/join", join_session, RouteBody::json);
  router.add(post, "/api/profiles/:id/vote", vote_from_phone, RouteBody::json);
  router.add(post, "/api/profiles/:id/leave", leave_from_phone);
  router.add(get, "/api/profiles/:id/admission", profile_admission);
  router.add(post, "/api/profiles/:id/queue", add_to_queue_from_phone, RouteBody::json);
  router.add(delete_, "/api/profiles/:id/queue/:game", take_out_from_phone);
  router.add(post, "/api/profiles/:id/settings", change_setting_from_phone, RouteBody::json);
  router.add(get, "/api/party/events", party_events);
  // `store_reply` runs once, during this call, so requests do not run it again.
  router.add(get, "/api/store", store_reply(router.state()));
  router.add(get, "/api/installer/status", installer_status);
  router.add(post, "/api/installer/install", installer_install, RouteBody::json);

  router.add(get, "/host", serve_host_page);
  router.add(get, "/api/host/state", host_state);
  router.add(post, "/api/host/players/:player_id/remove", remove_player, RouteBody::json);
  router.add(delete_, "/api/host/queue/:game", take_out_by_host);
  router.add(post, "/api/host/queue/:game/move", move_by_host, RouteBody::json);

  router.add(get, "/qr", serve_qr);
  router.add(get, "/qr/:session_id", serve_session_qr);
  // Takes the requests that no route above matches.
  router.set_fallback(serve_static);

  return router;
}

}  // namespace tovaro::server
