#pragma once
// Where the store's list of games comes from.

#include <filesystem>
#include <vector>

#include "tovaro/server/records.hpp"

namespace tovaro::server {

// The built-in store: five games, always the same, in a fixed order.
std::vector<StoreItem> default_store();

// The store for a server whose catalog folder is `catalog_dir`. Never fails, never empty.
std::vector<StoreItem> load_store(const std::filesystem::path& catalog_dir);

}  // namespace tovaro::server
