/*
 * Tests text for blankness by walking its code points, and for an https prefix by its bytes.
 * next_code_point moves the index that is_blank loops on and leaves it in place on a malformed
 * sequence, so is_blank has to stop there and answers false.
 */
#include "text.hpp"

#include <cstdint>

namespace tovaro::game_catalog::text {
namespace {

// Decodes the code point at `i` of well-formed UTF-8 and moves `i` past it; nothing on a
// malformed sequence.
bool next_code_point(std::string_view s, std::size_t& i, char32_t& out) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t lead = byte(i);
  std::size_t length = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (lead < 0x80) {
    out = lead;
    ++i;
    return true;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return false;
  }
  if (s.size() - i < length) return false;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return false;
    // Each following byte adds six bits: E3 80 80 goes from 0x3 to 0xC0 to 0x3000, a white space.
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // The minimum refuses overlong forms: C0 A0 would give 0x20, a space, but two bytes must encode
  // at least 0x80.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  out = cp;
  i += length;
  return true;
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool is_blank(std::string_view s) {
  std::size_t i = 0;
  char32_t cp = 0;
  while (i < s.size()) {
    if (!next_code_point(s, i, cp) || !is_white_space(cp)) return false;
  }
  return true;
}

bool starts_with_https(std::string_view s) {
  return s.starts_with("https://");
}

}  // namespace tovaro::game_catalog::text
