#pragma once
// The one check of UTF-8 for bytes that come from outside (environment variables, decoded URL
// segments, files, texts quoted in error messages).

#include <string_view>

namespace tovaro::json {

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, nothing past U+10FFFF).
bool is_utf8(std::string_view bytes);

}  // namespace tovaro::json
