#pragma once
// Small text checks the catalog needs on raw bytes.

#include <string_view>

namespace tovaro::game_catalog::text {

// True when `s` is empty or consists only of Unicode white space. `s` must be UTF-8.
bool is_blank(std::string_view s);

bool starts_with_https(std::string_view s);

}  // namespace tovaro::game_catalog::text
