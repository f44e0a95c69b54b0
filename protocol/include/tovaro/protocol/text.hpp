#pragma once
// Text checks shared by the programs for bytes that come from outside (environment variables,
// decoded URL segments, files).

#include <string_view>

namespace tovaro::protocol {

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, nothing past U+10FFFF).
bool is_utf8(std::string_view bytes);

}  // namespace tovaro::protocol
