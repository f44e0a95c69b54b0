/*
 * Parses filter text such as `net=debug,warn` and decides whether an event of a given level and
 * target passes. `parse_filter` takes the text item by item, turning each into a directive or a
 * warning, so one bad item doesn't discard the rest. The `Filter` constructor sorts the directives
 * once, and `threshold` depends on that order because it stops at the first directive that covers
 * the target.
 */
#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <utility>

#include "tovaro/logging/log.hpp"

namespace tovaro::log {
namespace {

std::string_view trim(std::string_view text) {
  // The cast matters: `std::isspace` is undefined for negative values, which bytes above 0x7F
  // become where `char` is signed.
  auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<Level> parse_level(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, Level>, 6> names{{
      {"trace", Level::trace},
      {"debug", Level::debug},
      {"info", Level::info},
      {"warn", Level::warn},
      {"error", Level::error},
      {"off", Level::off},
  }};
  for (const auto& [name, level] : names) {
    // Only `text` is lowered, since the table is already lower-case: `WARN` matches, `warning`
    // doesn't because the lengths differ.
    if (std::ranges::equal(text, name, [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == b;
        })) {
      return level;
    }
  }
  return std::nullopt;
}

bool valid_target(std::string_view target) {
  return std::ranges::all_of(target, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == ':' || c == '-' ||
           c == '.';
  });
}

// A directive for `target` covers the event target itself and its `::` children.
bool covers(std::string_view directive_target, std::string_view target) {
  // A bare level is stored with an empty target. It covers everything and sorts last, so it acts
  // as the default.
  if (directive_target.empty()) return true;
  if (!target.starts_with(directive_target)) return false;
  // `net` covers `net` and `net::tcp` but not `network`, whose rest is `work`.
  auto rest = target.substr(directive_target.size());
  return rest.empty() || rest.starts_with("::");
}

}  // namespace

Filter::Filter(std::vector<Directive> directives) : directives_(std::move(directives)) {
  // Longest target first; among equal targets the later directive wins.
  std::ranges::reverse(directives_);
  // The sort must be stable to keep the reversed order among equal lengths: for `a=info,a=debug`,
  // `debug` stays in front.
  std::ranges::stable_sort(directives_, [](const Directive& a, const Directive& b) {
    return a.target.size() > b.target.size();
  });
}

Level Filter::threshold(std::string_view target) const {
  for (const auto& directive : directives_) {
    if (covers(directive.target, target)) return directive.level;
  }
  return Level::off;
}

bool Filter::enabled(Level level, std::string_view target) const {
  auto limit = threshold(target);
  // `off` is ruled out on both sides first, as `off >= off` would otherwise let an event through.
  return limit != Level::off && level != Level::off && level >= limit;
}

ParsedFilter parse_filter(std::string_view text) {
  std::vector<Directive> directives;
  std::vector<std::string> warnings;
  auto refuse = [&warnings](std::string_view item, std::string_view reason) {
    warnings.push_back("ignoring `" + std::string(item) + "`: " + std::string(reason));
  };

  while (!text.empty()) {
    auto comma = text.find(',');
    auto item = trim(text.substr(0, comma));
    // Without the `npos` case, `comma + 1` would wrap to 0 and the loop would never end.
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    if (item.empty()) continue;

    // The first `=` splits the item, so `a=b=info` is refused for its level text `b=info`.
    auto equals = item.find('=');
    if (equals == std::string_view::npos) {
      if (auto level = parse_level(item)) {
        directives.push_back({"", *level});
      } else {
        refuse(item, "not a level; expected `target=level` or `level`");
      }
      continue;
    }
    auto target = trim(item.substr(0, equals));
    auto level_text = trim(item.substr(equals + 1));
    if (target.empty()) {
      refuse(item, "the target is empty");
    } else if (!valid_target(target)) {
      refuse(item, "invalid target `" + std::string(target) + "`");
    } else if (auto level = parse_level(level_text)) {
      directives.push_back({std::string(target), *level});
    } else {
      refuse(item, "invalid level `" + std::string(level_text) + "`");
    }
  }
  return {Filter(std::move(directives)), std::move(warnings)};
}

}  // namespace tovaro::log
