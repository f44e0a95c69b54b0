// Drives the real tovaro-catalog binary: exit status, standard output and standard error.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Returns the bytes unchanged; a missing file gives an empty string, just like an empty one.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Gives each test a new temporary folder with an empty catalog/games in it, and removes it
// afterwards.
class CatalogTool : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tovaro-catalog-tool-XXXXXX").string();
    // mkdtemp replaces the X's in place, so `pattern` holds the real folder name only after this
    // call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "catalog" / "games");
  }
  void TearDown() override { fs::remove_all(root_); }

  // File name and id are separate so that tests can make them disagree. Both id and title go into
  // the JSON unescaped, so they must not contain quotes or backslashes. The temporary stream
  // closes at the end of the statement, so the file is complete before the binary runs.
  void write_game(std::string_view file, std::string_view id, std::string_view title = "Game") {
    std::ofstream(root_ / "catalog" / "games" / file)
        << R"({"id": ")" << id << R"(", "title": ")" << title
        << R"(", "players": {"min": 1, "max": 4}, "price": "free", "integration": {"level": "planned"}})";
  }

  // Runs the binary in the temporary folder with the given arguments (shell words).
  Outcome tool(const std::string& args) {
    const fs::path out = root_ / "stdout", err = root_ / "stderr";
    // `args` stays unquoted so that the shell splits it into words. The cd makes the default
    // catalog/games resolve inside the temporary folder; a relative path to the binary would be
    // looked up from there too.
    const std::string command = "cd '" + root_.string() + "' && '" TOVARO_CATALOG_BIN "' " + args +
                                " >'" + out.string() + "' 2>'" + err.string() + "'";
    const int raw = std::system(command.c_str());
    // system returns a wait status, not the exit code, so the code has to be extracted; -1 stands
    // for a shell that did not exit normally.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
  }

  fs::path root_;
};

TEST_F(CatalogTool, CleanCatalogCountsItsGames) {
  write_game("b.json", "b");
  write_game("a.json", "a");
  const Outcome run = tool("check catalog/games");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "2 games, no problems\n");
  EXPECT_EQ(run.err, "");
}

TEST_F(CatalogTool, ChecksCatalogGamesOfTheWorkingDirectoryByDefault) {
  const Outcome empty = tool("check");
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, "0 games, no problems\n");

  // File name and id agree, so the blank title is the only problem; a single space counts as
  // empty.
  write_game("a.json", "a", " ");
  const Outcome run = tool("check");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "a.json: title must not be empty\n");
}

TEST_F(CatalogTool, PrintsEveryProblemOnItsOwnLine) {
  // "Alpha" breaks two rules, the lowercase one and the file name one. The two "alpha" files each
  // have the wrong name and together make one duplicate, which gives five lines. "Alpha" is not
  // part of the duplicate, since its case differs.
  write_game("a.json", "Alpha");
  write_game("b.json", "alpha");
  write_game("c.json", "alpha");
  const Outcome run = tool("check catalog/games");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "a.json: id must be lowercase kebab-case\n"
            "a.json: filename must be Alpha.json\n"
            "b.json: filename must be alpha.json\n"
            "c.json: filename must be alpha.json\n"
            "duplicate id 'alpha'\n");
  EXPECT_EQ(run.err, "");
}

TEST_F(CatalogTool, MissingFolderIsAProblem) {
  const Outcome run = tool("check no-such-folder");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "cannot read no-such-folder: No such file or directory\n");
}

TEST_F(CatalogTool, HelpExplainsTheCommand) {
  const Outcome run = tool("--help");
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.out.contains("tovaro-catalog check [DIR]")) << run.out;
  EXPECT_TRUE(run.out.contains("catalog/games")) << run.out;
  EXPECT_EQ(run.err, "");
}

TEST_F(CatalogTool, WrongUsageGoesToStandardErrorWithStatus2) {
  // No arguments, an unknown command, one argument too many and an unknown option.
  for (const std::string args : {"", "lint", "check a b", "--version"}) {
    const Outcome run = tool(args);
    EXPECT_EQ(run.status, 2) << args;
    EXPECT_EQ(run.out, "") << args;
    EXPECT_TRUE(run.err.starts_with("usage: tovaro-catalog check [DIR]")) << args;
  }
}

}  // namespace
