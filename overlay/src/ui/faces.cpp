#include "ui/faces.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <tovaro/json/json.hpp>

#include "ui/glyphs.hpp"

namespace tovaro::overlay::ui {

namespace {

constexpr Rgba rgba(unsigned r, unsigned g, unsigned b, unsigned a = 255) {
  return Rgba(r) | Rgba(g) << 8 | Rgba(b) << 16 | Rgba(a) << 24;
}

constexpr Rgba neutral_tile = rgba(0x64, 0x74, 0x8b);
constexpr std::string_view old_transparent = "#0f172a";

Rgba cell_colour(const json::Value& cell) {
  if (!cell.is_string()) return 0;
  return parse_colour(cell.as_string()).value_or(0);
}

// A key given twice counts with its last value.
const json::Value* last_member(const json::Value& object, std::string_view key) {
  const json::Value* found = nullptr;
  for (const json::Member& member : object.members())
    if (member.key == key) found = &member.value;
  return found;
}

// 1, however it is written (1, 1.0, 1e0).
bool is_one(const json::Value& value) {
  if (value.is_integer()) return value.as_u64() == 1u;
  return value.kind() == json::Kind::number &&
         std::strtod(value.number_text().c_str(), nullptr) == 1.0;
}

}  // namespace

std::optional<Rgba> parse_colour(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data() + 1, text.data() + 7, value, 16);
  if (ec != std::errc{} || end != text.data() + 7) return std::nullopt;
  return rgba(value >> 16 & 0xFF, value >> 8 & 0xFF, value & 0xFF);
}

std::optional<FacePixels> decode_avatar(std::string_view avatar) {
  if (avatar.size() > max_avatar_bytes) return std::nullopt;
  // Any depth the size allows: a face's cells are read, the rest of the text is not.
  auto parsed = json::parse(avatar, json::ParseLimits{.max_depth = max_avatar_bytes});
  if (!parsed) return std::nullopt;
  std::span<const json::Value> cells;
  const bool old_form = parsed->is_array();
  if (old_form) {
    cells = parsed->items();
  } else if (parsed->is_object()) {
    const json::Value* v = last_member(*parsed, "v");
    const json::Value* px = last_member(*parsed, "px");
    if (!v || !is_one(*v) || !px || !px->is_array()) return std::nullopt;
    cells = px->items();
  } else {
    return std::nullopt;
  }
  FacePixels face{};
  const std::size_t count = std::min(cells.size(), face.size());
  for (std::size_t i = 0; i < count; ++i) {
    const json::Value& cell = cells[i];
    if (old_form && cell.is_string() && cell.as_string() == old_transparent) continue;
    face[i] = cell_colour(cell);
  }
  return face;
}

Rgba tile_colour(const std::optional<std::string>& color) {
  if (!color) return neutral_tile;
  return parse_colour(*color).value_or(neutral_tile);
}

Rgba ink_on(Rgba background) {
  double r = background & 0xFF, g = background >> 8 & 0xFF, b = background >> 16 & 0xFF;
  double luma = 0.299 * r + 0.587 * g + 0.114 * b;
  return luma > 150 ? rgba(0x11, 0x11, 0x11) : rgba(0xFF, 0xFF, 0xFF);
}

std::string initial_of(std::string_view name) {
  for (char32_t cp : visible_code_points(name)) {
    if (cp == U' ') continue;
    // A flag is a pair of regional letters that only shaping joins; one of them alone would
    // show as a stray boxed letter, so the initial is the first thing after the flags.
    if (cp >= 0x1F1E6 && cp <= 0x1F1FF) continue;
    if (cp >= U'a' && cp <= U'z') cp = cp - U'a' + U'A';
    std::string out;
    append_utf8(out, cp);
    return out;
  }
  return "?";
}

float face_tile_size(float line_height) {
  float cell = std::max(1.0f, std::round(2.0f * line_height / face_cells));
  return cell * face_cells;
}

}  // namespace tovaro::overlay::ui
