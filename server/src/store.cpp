#include "store.hpp"

#include "tovaro/game_catalog/load_dir.hpp"

namespace tovaro::server {

std::vector<StoreItem> default_store() {
  return {
      {"jumpy", "Jumpy", "High-voltage pixel platformer brawl!", "Free", "\U0001F998", "#ff5555"},
      {"towerfall", "TowerFall", "Archery combat for 4 archery masters.", "$14.99", "\U0001F3F9",
       "#ffaa00"},
      {"duck-game", "Duck Game", "Quack, shoot, & ragdoll in wild arenas.", "$12.99", "\U0001F986",
       "#55ff55"},
      {"stick-fight", "Stick Fight: The Game", "Physics-based stick figure chaos.", "$4.99",
       "\U0001F94A", "#55ffff"},
      {"speedrunners", "SpeedRunners", "4-player competitive parkour running.", "$9.99", "\u26A1",
       "#ff55ff"},
  };
}

namespace {

std::string display_price(game_catalog::Price price) {
  switch (price) {
    case game_catalog::Price::free:
      return "Free";
    case game_catalog::Price::pay_what_you_want:
      return "PWYW";
    case game_catalog::Price::paid:
      break;
  }
  return "$9.99";  // every paid game shows the same price
}

}  // namespace

// A catalog with any problem, or none at all, gives the built-in store; the problems are for
// the catalog checker, not for the store's visitors, so they are not logged.
std::vector<StoreItem> load_store(const std::filesystem::path& catalog_dir) {
  auto entries = game_catalog::load_dir(catalog_dir);
  if (!entries || entries->empty()) return default_store();
  std::vector<StoreItem> items;
  items.reserve(entries->size());
  for (game_catalog::CatalogEntry& entry : *entries) {
    items.push_back({std::move(entry.id), std::move(entry.title), entry.tagline.value_or(""),
                     display_price(entry.price), entry.emoji.value_or("\U0001F3AE"),
                     entry.color.value_or("#6366f1")});
  }
  return items;
}

}  // namespace tovaro::server
