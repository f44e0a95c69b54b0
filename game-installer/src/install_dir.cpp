/*
 * Joins the games folder path from a given home folder, or from HOME in the form without
 * arguments, which hands its result to the other.
 */
#include <tovaro/game_installer/install_dir.hpp>

#include <cstdlib>

namespace tovaro::game_installer {

std::filesystem::path install_dir(std::optional<std::string_view> home) {
  const std::filesystem::path base =
      home ? std::filesystem::path(*home) / "Library" / "Application Support"
           : std::filesystem::current_path();
  return base / "tovaro" / "games";
}

std::filesystem::path install_dir() {
  const char* home = std::getenv("HOME");
  // An unset HOME gives a null pointer, which must become nullopt because a string_view cannot be
  // built from null.
  return install_dir(home ? std::optional<std::string_view>(home) : std::nullopt);
}

}  // namespace tovaro::game_installer
