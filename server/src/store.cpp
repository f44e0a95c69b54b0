#include "tovaro/server/store.hpp"

namespace tovaro::server {

std::vector<StoreItem> default_store() {
  return {
      {"jumpy", "Jumpy", "High-voltage pixel platformer brawl!", "Free", "\U0001F998", "#ff5555"},
      {"towerfall", "TowerFall", "Archery combat for 4 archery masters.", "$14.99", "\U0001F3F9",
       "#ffaa00"},
      {"duck-game", "Duck Game", "Quack, shoot, & ragdoll in wild arenas.", "$12.99",
       "\U0001F986", "#55ff55"},
      {"stick-fight", "Stick Fight: The Game", "Physics-based stick figure chaos.", "$4.99",
       "\U0001F94A", "#55ffff"},
      {"speedrunners", "SpeedRunners", "4-player competitive parkour running.", "$9.99",
       "\u26A1", "#ff55ff"},
  };
}

std::vector<StoreItem> load_store(const std::filesystem::path&) { return default_store(); }

}  // namespace tovaro::server
