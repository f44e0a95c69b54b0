/*
 * Answers two requests: one lists the catalog's games with their install state, the other checks
 * an install request, logs it and acknowledges it. The status path loads the catalog, tests each
 * game against the install folder and turns the results into JSON. The install path turns the body
 * into a typed request first, and a body that fails this ends the request with an error reply.
 */
#include "installer_routes.hpp"

#include <array>
#include <system_error>

#include "json_body.hpp"
#include "request_record.hpp"
#include "tovaro/game_catalog/load_dir.hpp"
#include "tovaro/game_installer/install_dir.hpp"
#include "tovaro/logging/log.hpp"

namespace tovaro::server {
namespace {

// These ids count as bundled even when their catalog entry does not say so.
bool always_bundled(std::string_view id) {
  return id == "demo-game" || id == "jumpy";
}

// Any failure to look counts as not there.
bool has_entry(const std::filesystem::path& path) {
  // The overload taking an error code reports a failed lookup, such as a denied folder, through
  // `ec` instead of throwing.
  std::error_code ec;
  return std::filesystem::exists(path, ec) && !ec;
}

}  // namespace

std::vector<GameInstallStatus> install_statuses(const std::filesystem::path& catalog_dir,
                                                const std::filesystem::path& install_dir) {
  const auto entries = game_catalog::load_dir(catalog_dir);
  // A catalog that fails to load ends up as the JSON array `[]` with status 200, not as an error
  // reply.
  if (!entries) return {};
  std::vector<GameInstallStatus> statuses;
  statuses.reserve(entries->size());
  // The first test that holds decides, so the disk is looked at only for games that are not
  // bundled: "jumpy" is "bundled" whether or not the install folder has an entry of that name.
  for (const game_catalog::CatalogEntry& entry : *entries) {
    // Catalog ids are kebab-case (the loader refuses any other), so joining one to the
    // install folder names an entry directly inside it.
    const char* status = entry.bundled || always_bundled(entry.id) ? "bundled"
                         : has_entry(install_dir / entry.id)       ? "installed"
                                                                   : "ready_to_prewarm";
    statuses.push_back({entry.id, entry.title, status});
  }
  return statuses;
}

std::string to_json(const std::vector<GameInstallStatus>& statuses) {
  std::string out;
  // The lambda runs once per game and appends to the same `out` that the array writer is filling,
  // so each object lands in its place in the array.
  json::write_array(out, statuses, [&](const GameInstallStatus& s) {
    json::ObjectWriter o(out);
    o.open().key("id").string(s.id);
    o.key("title").string(s.title);
    o.key("status").string(s.status);
    o.close();
  });
  return out;
}

std::expected<InstallGameRequest, json::Error> read_install_request(const json::Value& value) {
  auto game_id = read_text_record(value, "game_id");
  if (!game_id) return std::unexpected(std::move(game_id.error()));
  return InstallGameRequest{std::move(*game_id)};
}

std::string install_reply_json(std::string_view game_id) {
  std::string out;
  json::ObjectWriter o(out);
  o.open().key("game_id").string(game_id);
  o.key("message").string("Background prewarm queued for " + std::string(game_id));
  o.key("status").string("installing");
  o.close();
  return out;
}

// Reads a small folder on the connection's thread; takes no lock.
asio::awaitable<Response> installer_status(RequestContext context) {
  co_return json_reply(
      to_json(install_statuses(context.config.catalog_dir(), game_installer::install_dir())));
}

asio::awaitable<Response> installer_install(RequestContext context) {
  auto request = read_json_body(context.body(), read_install_request);
  // The error is already a complete reply, so it is sent as it is and nothing is logged.
  if (!request) co_return std::move(request.error());
  log::info("tovaro_server",
            "Prewarming / installing requested game: " + log::clip(request->game_id));
  co_return json_reply(install_reply_json(request->game_id));
}

}  // namespace tovaro::server
