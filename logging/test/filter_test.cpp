/*
 * Pins down how a filter string turns into a threshold per target, and how the process-wide logger
 * chooses between an environment variable and a default. Two parameterized suites send table rows
 * through `parse_filter`: one expects no warnings and a given threshold, the other exactly one
 * warning with the remaining directive still in force. The `Init` tests call `init` and then query
 * the free `enabled`, so they share global logger state and the process environment. Each sets its
 * variable before `init` and unsets it again before it ends.
 */
#include <gtest/gtest.h>

#include "tovaro/logging/log.hpp"

namespace tovaro::log {
namespace {

// `threshold` is the least severe level let through for `target`; `Level::off` is also the answer
// when no directive covers the target.
struct Case {
  std::string_view filter;
  std::string_view target;
  Level threshold;
};

class FilterThreshold : public ::testing::TestWithParam<Case> {};

TEST_P(FilterThreshold, PicksTheMostSpecificDirective) {
  const auto& c = GetParam();
  auto parsed = parse_filter(c.filter);
  EXPECT_TRUE(parsed.warnings.empty());
  EXPECT_EQ(parsed.filter.threshold(c.target), c.threshold)
      << "filter `" << c.filter << "`, target " << c.target;
}

// A directive covers its target and the paths below it, not every string with that prefix:
// `tovaro_server=info` reaches `tovaro_server::http` but leaves `tovaro_serverx` off. The longer
// matching target wins in either order, while a repeated target takes its last level, so `info`
// then `error` gives `error`.
INSTANTIATE_TEST_SUITE_P(
    Table, FilterThreshold,
    ::testing::Values(
        Case{"tovaro_server=info", "tovaro_server", Level::info},
        Case{"tovaro_server=info", "tovaro_server::http", Level::info},
        Case{"tovaro_server=info", "tovaro_serverx", Level::off},
        Case{"tovaro_server=info", "tovaro_overlay", Level::off},
        Case{"debug", "anything::at::all", Level::debug},
        Case{"warn,tovaro_server=debug", "tovaro_server::http", Level::debug},
        Case{"warn,tovaro_server=debug", "tovaro_overlay", Level::warn},
        Case{"tovaro_server=debug,tovaro_server::http=error", "tovaro_server::http", Level::error},
        Case{"tovaro_server::http=error,tovaro_server=debug", "tovaro_server::http", Level::error},
        Case{"tovaro_server::http=error,tovaro_server=debug", "tovaro_server", Level::debug},
        Case{"tovaro_server=info,tovaro_server=error", "tovaro_server", Level::error},
        Case{"  TRACE , tovaro_server = Off ", "tovaro_server", Level::off},
        Case{"  TRACE , tovaro_server = Off ", "other", Level::trace},
        Case{"info,,", "x", Level::info}, Case{"", "tovaro_server", Level::off}));

TEST(Filter, EnabledComparesLevels) {
  auto filter = parse_filter("tovaro_server=info").filter;
  EXPECT_TRUE(filter.enabled(Level::error, "tovaro_server"));
  EXPECT_TRUE(filter.enabled(Level::info, "tovaro_server"));
  EXPECT_FALSE(filter.enabled(Level::debug, "tovaro_server"));
  EXPECT_FALSE(filter.enabled(Level::error, "tovaro_overlay"));
}

struct Refusal {
  std::string_view filter;
  std::string_view warning;
};

class FilterRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(FilterRefusal, SkipsTheDirectiveAndKeepsTheRest) {
  const auto& c = GetParam();
  // The good directive comes after the bad one, so the threshold check below shows that parsing
  // carries on past a refusal.
  auto parsed = parse_filter(std::string(c.filter) + ",tovaro_server=warn");
  // Fatal on purpose: with no warnings, `warnings[0]` would read past the end of an empty vector.
  ASSERT_EQ(parsed.warnings.size(), 1u);
  EXPECT_EQ(parsed.warnings[0], c.warning);
  EXPECT_EQ(parsed.filter.threshold("tovaro_server"), Level::warn);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FilterRefusal,
    ::testing::Values(
        Refusal{"verbose", "ignoring `verbose`: not a level; expected `target=level` or `level`"},
        Refusal{"tovaro_server=loud", "ignoring `tovaro_server=loud`: invalid level `loud`"},
        Refusal{"=info", "ignoring `=info`: the target is empty"},
        Refusal{"a b=info", "ignoring `a b=info`: invalid target `a b`"},
        Refusal{"x=info=debug", "ignoring `x=info=debug`: invalid level `info=debug`"}));

TEST(Init, ReadsTheVariableAndFallsBackToTheDefault) {
  ::setenv("TOVARO_LOG_TEST_FILTER", "tovaro_test=debug", 1);
  init("TOVARO_LOG_TEST_FILTER", "tovaro_test=error");
  EXPECT_TRUE(enabled(Level::debug, "tovaro_test"));

  ::unsetenv("TOVARO_LOG_TEST_FILTER");
  init("TOVARO_LOG_TEST_FILTER", "tovaro_test=error");
  // Had the `debug` filter from the first `init` survived, `warn` would still pass here.
  EXPECT_FALSE(enabled(Level::warn, "tovaro_test"));
  EXPECT_TRUE(enabled(Level::error, "tovaro_test"));

  ::setenv("TOVARO_LOG_TEST_FILTER", "tovaro_test=trace\xff", 1);
  // The byte 0xff can't occur in valid UTF-8. Refusing `warn` shows that the variable's `trace`
  // did not take effect.
  init("TOVARO_LOG_TEST_FILTER", "tovaro_test=error");
  EXPECT_FALSE(enabled(Level::warn, "tovaro_test"));
  ::unsetenv("TOVARO_LOG_TEST_FILTER");
}

TEST(Init, WarnsOnStandardErrorForEachSkippedDirective) {
  ::setenv("TOVARO_LOG_TEST_FILTER", "bogus,tovaro_test=info", 1);
  ::testing::internal::CaptureStderr();
  // The default is `off`, so `info` being enabled at the end can only come from the variable's
  // valid second directive.
  init("TOVARO_LOG_TEST_FILTER", "off");
  auto err = ::testing::internal::GetCapturedStderr();
  ::unsetenv("TOVARO_LOG_TEST_FILTER");
  EXPECT_EQ(err, "ignoring `bogus`: not a level; expected `target=level` or `level`\n");
  EXPECT_TRUE(enabled(Level::info, "tovaro_test"));
}

}  // namespace
}  // namespace tovaro::log
