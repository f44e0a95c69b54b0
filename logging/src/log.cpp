/*
 * Formats each event as one line of text and hands it to spdlog, which adds time and level. `init`
 * chooses and parses the filter text, then `install` builds a `Logger` and publishes it through
 * the atomic `current`. `enabled` and `write` read that pointer without taking the mutex; until
 * the first `install` it is null and events are dropped.
 */
#include <atomic>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>

#include "tovaro/json/utf8.hpp"
#include "tovaro/logging/log.hpp"

namespace tovaro::log {
namespace {

constexpr std::string_view dim = "\x1b[2m";
constexpr std::string_view reset = "\x1b[0m";

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::trace:
      return spdlog::level::trace;
    case Level::debug:
      return spdlog::level::debug;
    case Level::info:
      return spdlog::level::info;
    case Level::warn:
      return spdlog::level::warn;
    case Level::error:
      return spdlog::level::err;
    case Level::off:
      break;
  }
  // Reached only through `off`. Leaving out a `default` lets compilers that check switches point
  // out a level added later.
  return spdlog::level::off;
}

// Writes the level as a right-aligned upper-case word ("ERROR", " WARN", " INFO").
class LevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    // Stands for trace and for any level without a case below. Every name is five characters wide,
    // so the text after it lines up.
    std::string_view name = "TRACE";
    switch (msg.level) {
      case spdlog::level::debug:
        name = "DEBUG";
        break;
      case spdlog::level::info:
        name = " INFO";
        break;
      case spdlog::level::warn:
        name = " WARN";
        break;
      case spdlog::level::err:
      case spdlog::level::critical:
        name = "ERROR";
        break;
      default:
        break;
    }
    dest.append(name.data(), name.data() + name.size());
  }
  // spdlog copies custom flags when it clones a formatter. This one has no state, so a new object
  // is an equal copy.
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<LevelFlag>();
  }
};

struct Logger {
  Filter filter;
  bool colour = false;
  std::shared_ptr<spdlog::logger> out;
};

// Loggers are never freed: a writer on another thread may still hold the previous one while
// `install` replaces it. Installing happens a handful of times per process.
std::mutex installed_mutex;
// Guarded by `installed_mutex`. Holding the loggers by pointer keeps their addresses fixed when
// the vector grows, which `current` relies on.
std::vector<std::unique_ptr<Logger>> installed;
std::atomic<const Logger*> current{nullptr};

void append_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      default:
        // Without the cast, bytes of multi-byte UTF-8 characters would be negative where `char` is
        // signed, and would be escaped as control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          static constexpr char hex[] = "0123456789abcdef";
          out += "\\x";
          // High digit first: the escape byte 0x1B becomes `\x1b`. The mask also removes sign bits
          // left by the shift.
          out += hex[(c >> 4) & 0xf];
          out += hex[c & 0xf];
        } else {
          out += c;
        }
    }
  }
}

// Control characters in a message are escaped so that one event is one line.
void append_message(std::string& out, std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      // Only control characters take this path, so quotes and backslashes in a message stay as
      // they are, unlike in a quoted field value.
      append_escaped(out, std::string_view(&c, 1));
    } else {
      out += c;
    }
  }
}

bool needs_quotes(std::string_view value) {
  if (value.empty()) return true;
  for (char c : value) {
    // `<=` includes the space here, since an unquoted space would look like the start of the next
    // field.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '"' || c == '=' || c == '\\') {
      return true;
    }
  }
  return false;
}

// Target `net`, message `up` and a field `why` with value `timed out` give `net: up why="timed
// out"`. With `colour`, the target and the keys are dimmed, while message and values keep the
// normal style.
std::string format_event(bool colour, std::string_view target, std::string_view message,
                         Fields fields) {
  std::string line;
  line.reserve(64 + message.size());
  if (colour) line += dim;
  line += target;
  line += ':';
  if (colour) line += reset;
  line += ' ';
  append_message(line, message);
  for (const auto& field : fields) {
    line += ' ';
    if (colour) line += dim;
    line += field.key;
    line += '=';
    if (colour) line += reset;
    if (needs_quotes(field.value)) {
      line += '"';
      append_escaped(line, field.value);
      line += '"';
    } else {
      line += field.value;
    }
  }
  return line;
}

}  // namespace

void install(Filter filter, bool colour, std::FILE* out) {
  using Sink = spdlog::sinks::ansicolor_sink<spdlog::details::console_mutex>;
  auto sink =
      std::make_shared<Sink>(out, colour ? spdlog::color_mode::always : spdlog::color_mode::never);
  auto formatter =
      std::make_unique<spdlog::pattern_formatter>("", spdlog::pattern_time_type::utc, "\n");
  // The flag has to be added before `set_pattern`, which compiles the pattern using the flags
  // known by then. The literal `Z` is true because the formatter was built for UTC. `%^` and `%$`
  // enclose the coloured part, here the level alone.
  formatter->add_flag<LevelFlag>('*').set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%*%$ %v");
  sink->set_formatter(std::move(formatter));

  auto logger = std::make_unique<Logger>();
  logger->filter = std::move(filter);
  logger->colour = colour;
  logger->out = std::make_shared<spdlog::logger>("tovaro", std::move(sink));
  // spdlog's own level is opened fully so that `Filter` alone decides what is written.
  logger->out->set_level(spdlog::level::trace);
  // Every line reaches the reader at once, also when standard output is a pipe.
  logger->out->flush_on(spdlog::level::trace);

  std::lock_guard lock(installed_mutex);
  installed.push_back(std::move(logger));
  // The release store comes after the logger is complete and owned by `installed`. It pairs with
  // the acquire loads in `enabled` and `write`, so a thread that sees the pointer also sees the
  // finished object.
  current.store(installed.back().get(), std::memory_order_release);
}

void init(std::string_view env_var, std::string_view default_filter) {
  std::string_view text = default_filter;
  // An unset variable, or one that isn't valid UTF-8, leaves the default filter in force.
  if (const char* value = std::getenv(std::string(env_var).c_str());
      value != nullptr && json::is_utf8(value)) {
    text = value;
  }
  auto parsed = parse_filter(text);
  // Warnings go to standard error directly, since this call hasn't installed its logger yet and
  // log lines go to standard output.
  for (const auto& warning : parsed.warnings) std::cerr << warning << '\n';
  std::cerr.flush();

  const char* no_color = std::getenv("NO_COLOR");
  // An empty `NO_COLOR` counts as unset; any other value, even `0`, turns colour off.
  bool colour = no_color == nullptr || *no_color == '\0';
  install(std::move(parsed.filter), colour, stdout);
}

std::string clip(std::string_view value, std::size_t max_chars) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A character starts at every byte that is not a UTF-8 continuation byte.
    if ((static_cast<unsigned char>(value[i]) & 0xC0) == 0x80) continue;
    // The count is compared before it grows, so the cut falls at the start of the first character
    // too many and never inside one. With `max_chars` 3, `abc` is returned whole and `abcd`
    // becomes `abc…`; the ellipsis comes on top of the limit.
    if (chars++ == max_chars) return std::string(value.substr(0, i)) + "\u2026";
  }
  return std::string(value);
}

bool enabled(Level level, std::string_view target) {
  const Logger* logger = current.load(std::memory_order_acquire);
  return logger != nullptr && logger->filter.enabled(level, target);
}

void write(Level level, std::string_view target, std::string_view message, Fields fields) {
  // Loaded once, so filter, colour and output come from the same logger even if `install` runs
  // meanwhile.
  const Logger* logger = current.load(std::memory_order_acquire);
  if (logger == nullptr || !logger->filter.enabled(level, target)) return;
  auto line = format_event(logger->colour, target, message, fields);
  // Passed as a string view, the line is logged as plain text, so braces in a message aren't read
  // as format placeholders.
  logger->out->log(to_spdlog(level), spdlog::string_view_t(line.data(), line.size()));
}

}  // namespace tovaro::log

namespace tovaro::log {

void LogFailure::operator()(std::exception_ptr failure) const {
  if (!failure) return;
  try {
    // Rethrowing is the standard way to look inside an `exception_ptr`. Both handlers end in a log
    // line, so the stored exception doesn't travel on to the caller.
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    error(target, message, {{field, e.what()}});
  } catch (...) {
    error(target, message, {{field, "an exception of unknown type"}});
  }
}

}  // namespace tovaro::log
