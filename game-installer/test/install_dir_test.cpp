/*
 * Checks which folder `install_dir` gives for a known home, for no home and for the HOME variable.
 */
#include <tovaro/game_installer/install_dir.hpp>

#include <gtest/gtest.h>

namespace tovaro::game_installer {
namespace {

namespace fs = std::filesystem;

TEST(InstallDir, UnderTheApplicationSupportFolderOfHome) {
  EXPECT_EQ(install_dir("/Users/ada"),
            fs::path("/Users/ada/Library/Application Support/tovaro/games"));
}

TEST(InstallDir, UnderTheWorkingDirectoryWithoutHome) {
  EXPECT_EQ(install_dir(std::nullopt), fs::current_path() / "tovaro" / "games");
}

TEST(InstallDir, ReadsHomeAndCreatesNothing) {
  const char* saved = std::getenv("HOME");
  // Nothing may exist at this path beforehand: the last check takes its absence as proof that
  // asking for the folder made none.
  const fs::path home = fs::temp_directory_path() / "tovaro-no-such-home";
  ::setenv("HOME", home.c_str(), 1);
  const fs::path dir = install_dir();
  saved ? ::setenv("HOME", saved, 1) : ::unsetenv("HOME");
  EXPECT_EQ(dir, home / "Library/Application Support/tovaro/games");
  EXPECT_FALSE(fs::exists(home));
}

}  // namespace
}  // namespace tovaro::game_installer
