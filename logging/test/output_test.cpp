/*
 * Checks the exact text the logger writes: line layout, quoting and escaping, colour codes, and
 * whole lines under concurrent writers. The fixture tests install a filter, a colour flag and the
 * temporary file, log through the free functions, then read everything back with `written`. The
 * `Clip` test calls `clip` directly and needs no logger.
 */
#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tovaro/logging/log.hpp"

namespace tovaro::log {
namespace {

// Installs a logger on a temporary file and reads back what it wrote.
class Output : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = std::tmpfile();
    ASSERT_NE(file_, nullptr);
  }
  void TearDown() override {
    install(Filter{}, false, stderr);  // the file is closed below; stop writing to it first
    std::fclose(file_);
  }
  std::string written() {
    // A stream opened for update must be flushed or repositioned between writing and reading; the
    // rewind then starts the read at the first line logged.
    std::fflush(file_);
    std::rewind(file_);
    std::string text;
    char buffer[4096];
    while (auto n = std::fread(buffer, 1, sizeof buffer, file_)) text.append(buffer, n);
    return text;
  }
  std::FILE* file_ = nullptr;
};

TEST_F(Output, PlainLineHasTimestampLevelTargetMessageAndFields) {
  install(parse_filter("tovaro_server=info").filter, false, file_);
  info("tovaro_server", "saved",
       {{"id", "abc"}, {"count", 3}, {"name", "two words"}, {"empty", ""}, {"ok", true}});
  warn("tovaro_server::http", "slow", {{"ms", 1500}});
  debug("tovaro_server", "hidden");
  error("tovaro_overlay", "hidden too");

  auto text = written();
  // The raw string's line breaks are part of the pattern. `regex_match` must consume the entire
  // text, so either hidden message leaking through would fail the test. Only the value with a
  // space and the empty one are quoted.
  std::regex line(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO tovaro_server: saved id=abc count=3 name="two words" empty="" ok=true
\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  WARN tovaro_server::http: slow ms=1500
)");
  EXPECT_TRUE(std::regex_match(text, line)) << text;
}

TEST_F(Output, ControlCharactersStayOnOneLine) {
  install(parse_filter("info").filter, false, file_);
  info("t", "line\nbreak\x1b[31m", {{"value", "a\"b\nc"}});
  auto text = written();
  // In the raw string `\n` is a backslash and a letter, so this looks for the escaped form, not a
  // real newline.
  EXPECT_NE(text.find(R"(t: line\nbreak\x1b[31m value="a\"b\nc")"), std::string::npos) << text;
  // The first real newline must also be the last character, which rules out a message split over
  // two lines.
  EXPECT_EQ(text.find('\n'), text.size() - 1);
}

// The limit counts characters, not bytes: 300 emoji of four UTF-8 bytes each are cut to 200, or
// 800 bytes, plus the ellipsis. Exactly 200 characters pass unchanged; 201 are cut.
TEST(Clip, KeepsShortValuesAndCutsLongOnesAtACharacter) {
  const std::string emoji = "\U0001F3AE";
  struct Case {
    std::string value;
    std::string expected;
  };
  for (const Case& c : {
           Case{"", ""},
           Case{std::string(200, 'a'), std::string(200, 'a')},
           Case{std::string(201, 'a'), std::string(200, 'a') + "\u2026"},
           Case{std::string(2'000'000, 'x'), std::string(200, 'x') + "\u2026"},
           Case{[&] {
                  std::string many;
                  for (int i = 0; i < 300; ++i) many += emoji;
                  return many;
                }(),
                [&] {
                  std::string kept;
                  for (int i = 0; i < 200; ++i) kept += emoji;
                  return kept + "\u2026";
                }()},
       }) {
    // Prints the size because one input is two million characters long.
    EXPECT_EQ(clip(c.value), c.expected) << c.value.size();
  }
}

TEST_F(Output, ColourWrapsLevelAndDimsTarget) {
  install(parse_filter("info").filter, true, file_);
  error("t", "boom");
  auto text = written();
  EXPECT_NE(text.find("\x1b[31m\x1b[1mERROR\x1b[m"), std::string::npos) << text;
  EXPECT_NE(text.find("\x1b[2mt:\x1b[0m boom"), std::string::npos) << text;
}

TEST_F(Output, ManyThreadsWriteWholeLines) {
  install(parse_filter("info").filter, false, file_);
  constexpr int threads = 8;
  constexpr int per_thread = 200;
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    // `t` is captured by value because the loop changes it while earlier threads are still
    // running.
    pool.emplace_back([t] {
      for (int i = 0; i < per_thread; ++i) info("t", "event", {{"thread", t}, {"i", i}});
    });
  }
  // Joining first ensures that every write has finished before the file is read.
  for (auto& thread : pool) thread.join();

  auto text = written();
  std::regex line(R"(\S+  INFO t: event thread=\d+ i=\d+)");
  int count = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    // Must stop the test: `npos + 1` wraps to 0, and the loop would start over without end.
    ASSERT_NE(end, std::string::npos);
    EXPECT_TRUE(std::regex_match(text.substr(start, end - start), line));
    ++count;
    start = end + 1;
  }
  // Lost lines show up here, as 8 threads of 200 events must give 1600; interleaved ones fail the
  // pattern above.
  EXPECT_EQ(count, threads * per_thread);
}

}  // namespace
}  // namespace tovaro::log
