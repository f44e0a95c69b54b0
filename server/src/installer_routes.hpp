#pragma once
// The installer routes: which catalog games are ready on this computer, and the door through
// which a phone asks for a game to be made ready. Both are stateless: they take nothing from
// `ServerState` and keep nothing between requests.
//   GET  /api/installer/status   installer_status   200 JSON array of `GameInstallStatus`
//   POST /api/installer/install  installer_install  200 the install reply
//
// The status route reads the catalog folder and the install folder afresh on every request,
// so it shows whatever is on disk at that moment. Nothing here downloads, unpacks or writes.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "router.hpp"
#include "tovaro/json/json.hpp"

namespace tovaro::server {

struct GameInstallStatus {
  std::string id;
  std::string title;
  std::string status;  // "bundled", "installed" or "ready_to_prewarm"

  bool operator==(const GameInstallStatus&) const = default;
};

// Every game of the catalog in `catalog_dir`, in id order, with its state: "bundled" when its
// entry says so or its id is "demo-game" or "jumpy"; else "installed" when `install_dir`
// holds an entry (folder or file, links followed) named after the id; else
// "ready_to_prewarm". A catalog with any problem gives an empty list.
std::vector<GameInstallStatus> install_statuses(const std::filesystem::path& catalog_dir,
                                                const std::filesystem::path& install_dir);

// A compact JSON array of objects with "id", "title" and "status", in that order.
std::string to_json(const std::vector<GameInstallStatus>& statuses);

// The body of an install request: the game to make ready. Other keys are ignored.
struct InstallGameRequest {
  std::string game_id;
};
std::expected<InstallGameRequest, json::Error> read_install_request(const json::Value& value);

// {"game_id":…,"message":"Background prewarm queued for …","status":"installing"}
std::string install_reply_json(std::string_view game_id);

asio::awaitable<Response> installer_status(RequestContext context);
asio::awaitable<Response> installer_install(RequestContext context);

}  // namespace tovaro::server
