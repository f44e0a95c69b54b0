// The store built from the catalog folder, or the built-in store when there is no usable one.
#include <filesystem>

#include <gtest/gtest.h>

#include "site_server.hpp"
#include "store.hpp"

namespace tovaro::server {
namespace {

namespace fs = std::filesystem;

// Gives each test its own root folder, with the catalog at "catalog/games" below it.
class StoreCatalog : public ::testing::Test {
 protected:
  // The folder exists but stays empty until a test adds games, which the empty-catalog check
  // depends on.
  void SetUp() override { fs::create_directories(catalog()); }

  fs::path catalog() const { return root_.path() / "catalog" / "games"; }

  // Writes one entry named after its id. The fields are raw JSON members without outer braces or a
  // trailing comma, because they are pasted in after "players".
  void add_game(std::string_view id, std::string_view fields) {
    test::write_file(catalog() / (std::string(id) + ".json"),
                     R"({"id": ")" + std::string(id) + R"(", "players": {"min": 1, "max": 4}, )" +
                         std::string(fields) + "}");
  }

  // Written in an order other than by id, so a sorted result cannot come from the order of
  // writing. Each game uses a different form of price.
  void add_three_games() {
    add_game("zeta-run", R"("title": "Zeta Run", "tagline": "Run.", "emoji": "🏃",
                            "color": "#123456", "price": "free",
                            "integration": {"level": "planned"})");
    add_game("alpha-heist", R"("title": "Alpha Heist", "price": {"paid": null},
                               "links": {"store": "https://shop.example.com/alpha"},
                               "integration": {"level": "adapter"})");
    add_game("mid-golf", R"("title": "Mid Golf", "price": "pay_what_you_want",
                            "integration": {"level": "planned"}, "tagline": null)");
  }

  test::TempRoot root_;
};

TEST_F(StoreCatalog, OneItemPerEntryInIdOrderWithDefaults) {
  add_three_games();
  // The price forms become "Free", "PWYW" and, for a paid game with no amount, "$9.99". An absent
  // tagline and a null one both give empty text. The first two games name no emoji or color and
  // get the defaults.
  EXPECT_EQ(load_store(catalog()),
            (std::vector<StoreItem>{
                {"alpha-heist", "Alpha Heist", "", "$9.99", "\U0001F3AE", "#6366f1"},
                {"mid-golf", "Mid Golf", "", "PWYW", "\U0001F3AE", "#6366f1"},
                {"zeta-run", "Zeta Run", "Run.", "Free", "\U0001F3C3", "#123456"},
            }));
}

TEST_F(StoreCatalog, BuiltInStoreWithoutAUsableCatalog) {
  EXPECT_EQ(load_store(catalog()), default_store()) << "empty catalog";
  EXPECT_EQ(load_store(root_.path() / "missing"), default_store()) << "missing catalog";
  add_three_games();
  // The title is only spaces, which makes this entry unusable. The three good games are then
  // dropped too: one bad file puts the whole built-in store in place.
  add_game("bad-one", R"("title": "  ", "price": "free", "integration": {"level": "planned"})");
  EXPECT_EQ(load_store(catalog()), default_store()) << "one broken file";
}

TEST_F(StoreCatalog, ServerServesTheStoreOfItsRootFolder) {
  add_three_games();
  // The games must be on disk before this line, because the catalog is read while the server
  // starts.
  test::ServerOnRoot server(root_.path());
  // Read once at start-up: later changes wait for a restart.
  fs::remove_all(catalog());

  const testing::HttpReply reply = server.get("/api/store");
  EXPECT_EQ(reply.status, 200u);
  // Compared as exact text, so member order and the emoji written as plain UTF-8 without escapes
  // are part of what is checked.
  EXPECT_EQ(
      reply.body,
      R"([{"id":"alpha-heist","title":"Alpha Heist","tagline":"","price":"$9.99","emoji":"🎮","color":"#6366f1"},)"
      R"({"id":"mid-golf","title":"Mid Golf","tagline":"","price":"PWYW","emoji":"🎮","color":"#6366f1"},)"
      R"({"id":"zeta-run","title":"Zeta Run","tagline":"Run.","price":"Free","emoji":"🏃","color":"#123456"}])");
}

}  // namespace
}  // namespace tovaro::server
