// The installer routes on a running server: statuses from the catalog and the install folder
// read afresh per request, and the install reply.
#include <cstdlib>
#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "site_server.hpp"

namespace tovaro::server {
namespace {

namespace fs = std::filesystem;

// Title and extra go into the JSON as they are, without escaping. A title with quotes must
// therefore come already escaped, and extra must begin with its own comma, because it lands right
// after the integration object: `, "bundled": ""` adds one more key before the closing brace.
std::string entry_json(std::string_view id, std::string_view title, std::string_view extra = "") {
  return std::string(R"({"id": ")") + std::string(id) + R"(", "title": ")" + std::string(title) +
         R"(", "players": {"min": 1, "max": 4}, "price": "free", "integration": {"level": "planned"})" +
         std::string(extra) + "}";
}

// A server on a temporary root folder, with HOME pointing into that folder so the install
// folder is ours too.
class Installer : public ::testing::Test {
 protected:
  // The folders and HOME are ready before the server starts, as changing the environment while
  // server threads may read it is a race. saved_home_ stays empty when HOME was not set, which
  // tells TearDown to remove the variable rather than restore it.
  void SetUp() override {
    fs::create_directories(catalog());
    fs::create_directories(installed());
    if (const char* home = std::getenv("HOME")) saved_home_ = home;
    ::setenv("HOME", (root_.path() / "home").c_str(), 1);
    server_.emplace(root_.path());
  }

  // The server is stopped first, so none of its threads runs while HOME is put back.
  void TearDown() override {
    server_.reset();
    saved_home_ ? ::setenv("HOME", saved_home_->c_str(), 1) : ::unsetenv("HOME");
  }

  fs::path catalog() const { return root_.path() / "catalog" / "games"; }
  // This has to spell the same path that the server builds from HOME, which SetUp points at
  // root/home. If the two differed, a game with a folder here would be reported as
  // ready_to_prewarm.
  fs::path installed() const {
    return root_.path() / "home/Library/Application Support/tovaro/games";
  }

  void add_game(std::string_view id, std::string_view title, std::string_view extra = "") {
    test::write_file(catalog() / (std::string(id) + ".json"), entry_json(id, title, extra));
  }

  // Each call also checks the status and the content type, so the tests compare bodies alone. The
  // checks are EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
  // value.
  std::string status_body() {
    const testing::HttpReply reply = server_->get("/api/installer/status");
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.header("content-type"), "application/json");
    return reply.body;
  }

  // The body is sent exactly as given, so the tests can pass broken JSON through it.
  testing::HttpReply install(std::string body) {
    return server_->send({.method = "POST",
                          .target = "/api/installer/install",
                          .headers = {{"Content-Type", "application/json"}},
                          .body = std::move(body)});
  }

  // Declared before server_, so the folder is destroyed after the server that works on it.
  test::TempRoot root_;
  std::optional<std::string> saved_home_;
  std::optional<test::ServerOnRoot> server_;
};

// The games are added out of order and must come back sorted by id. jumpy and demo-game have no
// bundled key and are still bundled; for jumpy that also wins over its install folder. shipped
// gets the same status from the key in its entry, again despite a folder.
TEST_F(Installer, StatusOfEveryCatalogGameInIdOrder) {
  add_game("space-race", "Space Race");
  add_game("jumpy", "Jumpy");
  // In the raw string the backslashes reach the file and serve as JSON escapes, so the title read
  // is Demo "Game", and the reply has to escape the quotes again.
  add_game("demo-game", R"(Demo \"Game\")");
  add_game("shipped", "Shipped", R"(, "bundled": "")");
  add_game("file-game", "File Game");
  add_game("dangling", "Dangling");
  add_game("ready", "Ready");
  fs::create_directory(installed() / "space-race");
  fs::create_directory(installed() / "shipped");
  fs::create_directory(installed() / "jumpy");
  // A plain file under the game's id counts as installed, just as a folder does.
  test::write_file(installed() / "file-game", "x");
  // The link's target does not exist, so the name is present in the install folder but the game
  // still counts as not installed.
  fs::create_symlink(root_.path() / "nowhere", installed() / "dangling");

  EXPECT_EQ(status_body(), R"([{"id":"dangling","title":"Dangling","status":"ready_to_prewarm"},)"
                           R"({"id":"demo-game","title":"Demo \"Game\"","status":"bundled"},)"
                           R"({"id":"file-game","title":"File Game","status":"installed"},)"
                           R"({"id":"jumpy","title":"Jumpy","status":"bundled"},)"
                           R"({"id":"ready","title":"Ready","status":"ready_to_prewarm"},)"
                           R"({"id":"shipped","title":"Shipped","status":"bundled"},)"
                           R"({"id":"space-race","title":"Space Race","status":"installed"}])");
}

// The broken entry differs from a valid one only by the unknown key "colour". That refuses the
// whole catalog, the two good games included, yet the reply is still a 200 with an empty array.
TEST_F(Installer, OneInvalidFileEmptiesTheList) {
  add_game("space-race", "Space Race");
  add_game("jumpy", "Jumpy");
  test::write_file(catalog() / "broken.json",
                   entry_json("broken", "Broken", R"(, "colour": "red")"));
  EXPECT_EQ(status_body(), "[]");
}

TEST_F(Installer, MissingCatalogOrInstallFolderIsNoFault) {
  fs::remove_all(installed());
  add_game("space-race", "Space Race");
  EXPECT_EQ(status_body(),
            R"([{"id":"space-race","title":"Space Race","status":"ready_to_prewarm"}])");
  fs::remove_all(catalog());
  EXPECT_EQ(status_body(), "[]");
}

TEST_F(Installer, ChangesOnDiskShowOnTheNextRequest) {
  add_game("space-race", "Space Race");
  EXPECT_EQ(status_body(),
            R"([{"id":"space-race","title":"Space Race","status":"ready_to_prewarm"}])");
  fs::create_directory(installed() / "space-race");
  add_game("moss-golf", "Moss Golf");
  EXPECT_EQ(status_body(), R"([{"id":"moss-golf","title":"Moss Golf","status":"ready_to_prewarm"},)"
                           R"({"id":"space-race","title":"Space Race","status":"installed"}])");
  fs::remove(catalog() / "moss-golf.json");
  // fs::remove deletes a folder only while it is empty, as this one is.
  fs::remove(installed() / "space-race");
  EXPECT_EQ(status_body(),
            R"([{"id":"space-race","title":"Space Race","status":"ready_to_prewarm"}])");
}

// The reply says "installing", but nothing is recorded: the status list stays byte for byte the
// same and no install folder appears.
TEST_F(Installer, InstallAnswersQueuedAndChangesNoStatus) {
  add_game("space-race", "Space Race");
  const std::string before = status_body();

  const testing::HttpReply reply = install(R"({"game_id":"space-race"})");
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.header("content-type"), "application/json");
  EXPECT_EQ(
      reply.body,
      R"({"game_id":"space-race","message":"Background prewarm queued for space-race","status":"installing"})");
  EXPECT_EQ(status_body(), before);
  EXPECT_FALSE(fs::exists(installed() / "space-race"));
}

TEST_F(Installer, InstallTakesAnyIdAndIgnoresOtherKeys) {
  const testing::HttpReply reply =
      install(R"({"extra": [1, 2], "game_id": "nowhere \"game\" \u00e9"})");
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.body,
            "{\"game_id\":\"nowhere \\\"game\\\" \u00e9\",\"message\":\"Background "
            "prewarm queued for nowhere \\\"game\\\" \u00e9\",\"status\":\"installing\"}");
}

// Complete JSON of the wrong shape (a repeated key, a missing key, a number as the id) gives 422;
// text that ends too early, or no text, gives 400.
TEST_F(Installer, InstallRefusesBodiesThatAreNotTheRequest) {
  const std::vector<std::pair<std::string, unsigned>> cases{
      {R"({"game_id": "a", "game_id": "b"})", 422},
      {R"({"id": "a"})", 422},
      {R"({"game_id": 7})", 422},
      {R"({"game_id": "a")", 400},
      {"", 400},
  };
  for (const auto& [body, status] : cases) EXPECT_EQ(install(body).status, status) << body;
  // The body is valid here, so the missing Content-Type alone causes the 415.
  const testing::HttpReply untyped = server_->send({.method = "POST",
                                                    .target = "/api/installer/install",
                                                    .headers = {},
                                                    .body = R"({"game_id":"a"})"});
  EXPECT_EQ(untyped.status, 415u);
}

}  // namespace
}  // namespace tovaro::server
