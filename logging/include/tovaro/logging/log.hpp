#pragma once
// Structured logging shared by every Tovaro program.
//
// One line per event on standard output:
//   2026-12-16T15:22:03.123456Z  INFO tovaro_server: message key=value other="two words"
// The timestamp is UTC. The target is a module path ("tovaro_server", "tovaro_overlay::net");
// framework-internal events use a child target such as "tovaro_server::http". Control
// characters in messages and values are escaped, so every event stays on one line.
//
// Which events are written is decided by a level-directive filter: a comma-separated list of
// `target=level` or `level` directives (levels: trace, debug, info, warn, error, off; any
// case). A target directive applies to that target and to its `::` children; the most
// specific matching directive wins; a bare level applies to every target no directive names.
// With no matching directive an event is not written.
//
// Every function here may be called from any thread. Before `init`/`install`, nothing is
// written.

#include <concepts>
#include <cstdio>
#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tovaro::log {

enum class Level { trace, debug, info, warn, error, off };

struct Directive {
  std::string target;  // empty: every target
  Level level = Level::off;
};

class Filter {
 public:
  Filter() = default;
  explicit Filter(std::vector<Directive> directives);

  // The most specific directive for `target`, or `Level::off` when none matches.
  Level threshold(std::string_view target) const;
  bool enabled(Level level, std::string_view target) const;

  const std::vector<Directive>& directives() const { return directives_; }

 private:
  std::vector<Directive> directives_;  // sorted most specific first
};

struct ParsedFilter {
  Filter filter;
  // One text per skipped directive: "ignoring `{directive}`: {reason}".
  std::vector<std::string> warnings;
};

// Parses a directive list. Empty items (",,", a trailing comma) are skipped silently.
ParsedFilter parse_filter(std::string_view text);

// A named value of an event. Numbers and booleans are written as text.
struct Field {
  std::string_view key;
  std::string value;

  Field(std::string_view k, std::string_view v) : key(k), value(v) {}
  Field(std::string_view k, const char* v) : key(k), value(v) {}
  Field(std::string_view k, const std::string& v) : key(k), value(v) {}
  Field(std::string_view k, bool v) : key(k), value(v ? "true" : "false") {}
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  Field(std::string_view k, T v) : key(k), value(std::to_string(v)) {}
};

using Fields = std::initializer_list<Field>;

// Reads the filter from the environment variable `env_var` (unset, or not valid UTF-8:
// `default_filter`), writes one warning line per skipped directive to standard error, and
// installs the logger on standard output, in colour unless NO_COLOR is set and non-empty.
void init(std::string_view env_var, std::string_view default_filter);

// Installs a logger writing to `out` (which must outlive it) with the given filter.
// Replaces any earlier logger.
void install(Filter filter, bool colour, std::FILE* out = stdout);

bool enabled(Level level, std::string_view target);

// A value taken from outside (a request's target, a game id, an address) as it goes into a
// log line: at most `max_chars` characters (UTF-8 code points), and "…" after it when it was
// longer, so that no client can make one line as long as it likes.
inline constexpr std::size_t max_logged_chars = 200;
std::string clip(std::string_view value, std::size_t max_chars = max_logged_chars);

void write(Level level, std::string_view target, std::string_view message, Fields fields = {});

inline void error(std::string_view target, std::string_view message, Fields fields = {}) {
  write(Level::error, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message, Fields fields = {}) {
  write(Level::warn, target, message, fields);
}
inline void info(std::string_view target, std::string_view message, Fields fields = {}) {
  write(Level::info, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message, Fields fields = {}) {
  write(Level::debug, target, message, fields);
}
inline void trace(std::string_view target, std::string_view message, Fields fields = {}) {
  write(Level::trace, target, message, fields);
}

// The completion handler given to `asio::co_spawn` (never a silent `detached`): a task that
// ended by an exception is logged at error as `{message} {field}={what()}`; a task that
// ended normally logs nothing. The texts are held by view: pass literals.
struct LogFailure {
  std::string_view target;
  std::string_view message;
  std::string_view field = "reason";

  void operator()(std::exception_ptr failure) const;
};

}  // namespace tovaro::log
