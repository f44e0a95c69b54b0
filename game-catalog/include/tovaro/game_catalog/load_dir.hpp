#pragma once
// Reading a catalog directory: one JSON file per game, all or nothing.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include <tovaro/game_catalog/entry.hpp>

namespace tovaro::game_catalog {

// Every problem of a catalog, each a text naming its file, in file-name byte order, then one
// "duplicate id '{id}'" per repeated id. Never empty.
using Problems = std::vector<std::string>;

// Reads every "*.json" file of `directory` (other names are ignored; sub-directories named
// "*.json" are reported unreadable) and checks each with `validate`. Returns every entry,
// sorted by id, when no file has any problem; otherwise every problem and no entry. An empty
// directory gives an empty list. A directory that cannot be listed gives the one problem
// "cannot read {directory}: {error}". Reads the disk on every call; keeps nothing.
std::expected<std::vector<CatalogEntry>, Problems> load_dir(const std::filesystem::path& directory);

}  // namespace tovaro::game_catalog
