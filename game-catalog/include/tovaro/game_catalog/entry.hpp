#pragma once
// The records of one catalog file: one JSON object per game, read strictly (see parse.hpp).
// Maps keep their keys in ascending byte order, so every walk over `links` or `downloads`
// is in key order.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tovaro::game_catalog {

enum class Price { free, pay_what_you_want, paid };

// In declaration order, from most to least integrated.
enum class IntegrationLevel { certified, integrated, adapter, planned };

struct Players {
  std::uint8_t min = 0;
  std::uint8_t max = 0;
  std::optional<std::uint8_t> best;
};

struct Integration {
  IntegrationLevel level = IntegrationLevel::planned;
  std::optional<std::uint32_t> protocol;
  std::optional<std::string> certified_with;
};

struct Requirements {
  std::optional<std::uint32_t> disk_mb;
  std::optional<std::uint32_t> ram_mb;
  std::optional<std::string> cpu;
  std::optional<std::string> gpu;
};

struct Download {
  std::string url;
  std::string sha256;
  std::optional<std::uint32_t> size_mb;
  // For an archive: the path inside it of the file to run.
  std::optional<std::string> entrypoint;

  // True when the address, ASCII-lower-cased, ends in ".tar.gz", ".tgz" or ".zip". Only the
  // end of the whole address counts: a query part after the file name makes it no archive.
  bool is_archive() const;
};

struct CatalogEntry {
  std::optional<std::string> schema;  // "$schema": kept for editors, never interpreted
  std::string id;
  std::string title;
  std::optional<std::string> tagline;
  std::optional<std::string> developer;
  Players players;
  std::optional<std::uint32_t> match_minutes;
  Price price = Price::free;
  Integration integration;
  std::optional<Requirements> requirements;
  std::optional<std::string> cover;
  std::optional<std::string> emoji;
  std::optional<std::string> color;
  std::vector<std::string> tags;
  std::map<std::string, std::string> links;
  std::map<std::string, Download> downloads;  // keyed by platform as written in the file
  // Present when the game ships with the system; the text itself means nothing here.
  std::optional<std::string> bundled;
};

}  // namespace tovaro::game_catalog
