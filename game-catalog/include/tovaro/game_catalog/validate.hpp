#pragma once
// The catalog's rules for one parsed entry.

#include <string>
#include <string_view>
#include <vector>

#include <tovaro/game_catalog/entry.hpp>

namespace tovaro::game_catalog {

// Every rule the entry breaks, as messages for whoever maintains the catalog files, in the
// fixed order of the rules; empty when the entry is sound. `file_name` is the name of the file
// the entry came from (such as "jumpy.json"), which must be the id plus ".json".
std::vector<std::string> validate(const CatalogEntry& entry, std::string_view file_name);

}  // namespace tovaro::game_catalog
