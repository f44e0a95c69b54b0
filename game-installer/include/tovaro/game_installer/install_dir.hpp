#pragma once
// Where games are installed on this computer. Something outside this system puts one entry
// per game there, named after the game's id; this system only looks.

#include <filesystem>
#include <optional>
#include <string_view>

namespace tovaro::game_installer {

// `home` joined with "Library/Application Support/tovaro/games"; without a home folder,
// "tovaro/games" under the current working directory. Only built, never created.
std::filesystem::path install_dir(std::optional<std::string_view> home);

// The same for the HOME environment variable of this process.
std::filesystem::path install_dir();

}  // namespace tovaro::game_installer
