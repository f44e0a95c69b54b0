/*
 * Tests one parsed entry against the catalog's rules and collects a message for each one broken,
 * so a maintainer sees them together. validate checks the entry's own fields and hands each
 * download to check_download, which appends to the same list. No failed rule ends the run, and the
 * order of the statements is the order of the messages.
 */
#include <tovaro/game_catalog/validate.hpp>

#include <algorithm>
#include <array>

#include "text.hpp"

namespace tovaro::game_catalog {
namespace {

bool is_kebab_case(std::string_view id) {
  return !id.empty() && std::ranges::all_of(id, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

bool is_platform(std::string_view key) {
  return key == "linux" || key == "windows" || key == "mac";
}

bool is_sha256(std::string_view digest) {
  return digest.size() == 64 && std::ranges::all_of(digest, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

bool is_relative_inside(std::string_view path) {
  // Two dots are refused anywhere, not just as a whole path segment, so a name like a..b fails
  // too.
  return !path.starts_with('/') && !path.contains("..");
}

void check_download(const std::string& platform, const Download& download,
                    std::vector<std::string>& out) {
  if (!is_platform(platform)) {
    out.push_back("unknown download platform '" + platform + "' (use linux/windows/mac)");
  }
  if (!text::starts_with_https(download.url)) {
    out.push_back(platform + " download url must be https");
  }
  if (!is_sha256(download.sha256)) {
    out.push_back(platform + " sha256 must be 64 hex chars");
  }
  // An empty entrypoint counts as a missing one.
  if (download.is_archive() && (!download.entrypoint || download.entrypoint->empty())) {
    out.push_back(
        platform +
        " download is an archive \u2014 entrypoint required (which file inside it to run)");
  }
  // Applies to a plain file as well, whenever an entrypoint is given.
  if (download.entrypoint && !is_relative_inside(*download.entrypoint)) {
    out.push_back(platform + " entrypoint must be a relative path within the archive");
  }
}

}  // namespace

bool Download::is_archive() const {
  // Works on a copy, so an address ending in Game.ZIP counts as an archive while `url` keeps its
  // spelling.
  std::string lower = url;
  std::ranges::transform(lower, lower.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  constexpr std::array<std::string_view, 3> endings{".tar.gz", ".tgz", ".zip"};
  return std::ranges::any_of(endings, [&](std::string_view e) { return lower.ends_with(e); });
}

std::vector<std::string> validate(const CatalogEntry& entry, std::string_view file_name) {
  std::vector<std::string> out;
  if (!is_kebab_case(entry.id)) out.emplace_back("id must be lowercase kebab-case");
  if (file_name != entry.id + ".json") out.push_back("filename must be " + entry.id + ".json");
  if (text::is_blank(entry.title)) out.emplace_back("title must not be empty");

  const Players& players = entry.players;
  if (players.min < 1) out.emplace_back("players.min must be >= 1");
  if (players.min >= 1 && players.max < players.min) {
    out.emplace_back("players.max must be >= players.min");
  }
  // With min 2 and max 4, a best of 5 is refused. When max is below min no number fits between
  // them, so a given best adds a second message.
  if (players.best && (*players.best < players.min || *players.best > players.max)) {
    out.emplace_back("players.best must be within min..=max");
  }

  const Integration& integration = entry.integration;
  if (integration.level == IntegrationLevel::certified) {
    if (!integration.protocol)
      out.emplace_back("certified entries must state integration.protocol");
    if (!integration.certified_with) {
      out.emplace_back("certified entries must state integration.certified_with");
    }
  }
  if (integration.level == IntegrationLevel::integrated && !integration.protocol) {
    out.emplace_back("integrated entries must state integration.protocol");
  }
  // Reports a certified_with that stays in the file after its level is lowered, for instance to
  // integrated.
  if (integration.level != IntegrationLevel::certified && integration.certified_with) {
    out.emplace_back("only certified entries may claim certified_with");
  }

  // The map is walked in key order, so messages for linux come before mac and windows, whatever
  // order the file has.
  for (const auto& [platform, download] : entry.downloads) check_download(platform, download, out);

  if (entry.price == Price::paid) {
    // The downloads have been checked above by then, so a paid entry can get messages about a
    // download's details and this one too.
    if (!entry.downloads.empty()) {
      out.emplace_back("paid games use links (stores), never direct downloads");
    }
    if (entry.links.empty()) out.emplace_back("paid games must link to where they're sold");
  }
  for (const auto& [name, url] : entry.links) {
    if (!text::starts_with_https(url)) out.push_back("link '" + url + "' must be https");
  }
  if (entry.cover && !text::starts_with_https(*entry.cover)) {
    out.emplace_back("cover must be an https URL (emoji/color are the local fallback)");
  }
  return out;
}

}  // namespace tovaro::game_catalog
