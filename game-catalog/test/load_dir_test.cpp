/*
 * Runs load_dir on real files in a temporary folder and compares the entries or problem texts that
 * come back. A test fills the folder through the fixture first, then calls ids() if it expects a
 * catalog or problems() if it expects a refusal. Both load the folder afresh and record a failure
 * when the outcome is the other kind. Most expectations compare the whole list, so order and
 * wording count too.
 */
#include <tovaro/game_catalog/load_dir.hpp>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

namespace tovaro::game_catalog {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Holds only the required fields, with the arguments pasted in unescaped, so a test can put a raw
// byte such as 0xff in the title. A non-empty extra must bring its own leading comma, because it
// lands right after the integration object.
std::string entry_json(std::string_view id, std::string_view title = "A Game",
                       std::string_view extra = "") {
  return std::string(R"({"id": ")") + std::string(id) + R"(", "title": ")" + std::string(title) +
         R"(", "players": {"min": 1, "max": 4}, "price": "free", "integration": {"level": "planned"})" +
         std::string(extra) + "}\n";
}

// Changes the first match only. The piece must be present: otherwise find gives npos and replace
// throws std::out_of_range.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  return text.replace(text.find(from), from.size(), to);
}

class LoadDir : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tovaro-catalog-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so the string must be writable and end in
    // them, and dir_ can take the name only afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write(const std::string& name, std::string_view contents) {
    std::ofstream(dir_ / name, std::ios::binary) << contents;
  }

  Strings problems() {
    auto result = load_dir(dir_);
    if (result) {
      // ADD_FAILURE is used because the ASSERT macros return without a value and so cannot stand
      // in a function that returns Strings.
      ADD_FAILURE() << "expected problems, got " << result->size() << " entries";
      return {};
    }
    return result.error();
  }

  Strings ids() {
    auto result = load_dir(dir_);
    if (!result) {
      ADD_FAILURE() << "unexpected problems, first: " << result.error().front();
      return {};
    }
    Strings out;
    for (const CatalogEntry& entry : *result) out.push_back(entry.id);
    return out;
  }

  fs::path dir_;
};

TEST_F(LoadDir, EmptyDirectoryIsAnEmptyCatalog) {
  EXPECT_EQ(ids(), Strings{});
}

TEST_F(LoadDir, EntriesSortedByIdAndOnlyJsonFilesRead) {
  write("b.json", entry_json("b"));
  write("a.json", entry_json("a"));
  // These three files hold text that is not JSON, so getting a catalog at all shows that they were
  // passed over.
  write("Readme.JSON", "not json");
  write("notes.txt", "not json");
  write(".json", "not json either");
  EXPECT_EQ(ids(), (Strings{"a", "b"}));
}

TEST_F(LoadDir, ProblemsInByteOrderOfFileNames) {
  write("b.json", entry_json("b", " "));
  write("a.json", entry_json("a", ""));
  write("B.json", entry_json("B"));
  // Byte order puts B (0x42) before a (0x61) and b (0x62). The title of one space is refused just
  // like the empty one.
  EXPECT_EQ(problems(),
            (Strings{"B.json: id must be lowercase kebab-case", "a.json: title must not be empty",
                     "b.json: title must not be empty"}));
}

TEST_F(LoadDir, SubDirectoryNamedJsonIsUnreadable) {
  fs::create_directory(dir_ / "x.json");
  write("a.json", entry_json("a"));
  EXPECT_EQ(problems(), Strings{"x.json: unreadable: Is a directory"});
}

TEST_F(LoadDir, TextThatIsNotUtf8IsUnreadable) {
  write("a.json", entry_json("a", "\xff"));
  EXPECT_EQ(problems(), Strings{"a.json: unreadable: the file is not valid UTF-8 text"});
}

TEST_F(LoadDir, FileNameThatIsNotUtf8CountsAsEmpty) {
  write("\xff.json", entry_json("a"));
  // The name is replaced by empty text both in front of the colon and in the comparison with the
  // id, hence the bare colon.
  EXPECT_EQ(problems(), Strings{": filename must be a.json"});
}

TEST_F(LoadDir, EveryFileIsExaminedAndParseProblemsNameTheFile) {
  // Two objects in one file make the second one trailing content, which is a parse problem.
  write("a.json", entry_json("a") + entry_json("a"));
  write("b.json", entry_json("b", "B", R"(, "colour": "red")"));
  write("c.json", entry_json("c", "C", R"(, "tags": null)"));
  write("d.json", replaced(entry_json("d"), R"("max": 4)", R"("max": 300)"));
  write("e.json", replaced(entry_json("e"), R"("min": 1)", R"("min": -1)"));
  write("f.json", entry_json("f"));
  const Strings found = problems();
  // Six files are written and f.json is sound, so five problems remain. The size must be asserted
  // before the loop indexes found.
  ASSERT_EQ(found.size(), 5u);
  const Strings prefixes{"a.json: ", "b.json: unknown field `colour` at line 1, column ",
                         "c.json: invalid type for `tags`: expected an array, found null at ",
                         "d.json: invalid value for `players.max`: 300 is out of range 0..=255 at ",
                         "e.json: invalid value for `players.min`: -1 is out of range 0..=255 at "};
  for (std::size_t i = 0; i < prefixes.size(); ++i) {
    EXPECT_TRUE(found[i].starts_with(prefixes[i])) << found[i];
    EXPECT_TRUE(found[i].contains(" at line ")) << found[i];
  }
}

TEST_F(LoadDir, RepeatedIdsReportedAfterTheFilesOncePerRepeat) {
  write("same.json", entry_json("same"));
  write("copy.json", entry_json("same"));
  write("third.json", entry_json("same"));
  write("other.json", entry_json("other"));
  // Three files share one id, which gives two repeats. The misnamed files still count towards
  // them, although each already has a problem of its own.
  EXPECT_EQ(problems(), (Strings{"copy.json: filename must be same.json",
                                 "third.json: filename must be same.json", "duplicate id 'same'",
                                 "duplicate id 'same'"}));
}

TEST_F(LoadDir, OneMisnamedFileFailsTheWholeCatalog) {
  write("a.json", entry_json("a"));
  write("b.json", entry_json("bee"));
  EXPECT_EQ(problems(), Strings{"b.json: filename must be bee.json"});
}

TEST_F(LoadDir, MissingDirectoryCannotBeRead) {
  const fs::path missing = dir_ / "nowhere";
  // Calls load_dir directly because problems() can only load dir_, which exists here.
  auto result = load_dir(missing);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            Strings{"cannot read " + missing.string() + ": No such file or directory"});
}

}  // namespace
}  // namespace tovaro::game_catalog
