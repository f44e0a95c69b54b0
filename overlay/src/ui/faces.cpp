#include "ui/faces.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "ui/glyphs.hpp"

namespace tovaro::overlay::ui {

namespace {

constexpr Rgba rgba(unsigned r, unsigned g, unsigned b, unsigned a = 255) {
  return Rgba(r) | Rgba(g) << 8 | Rgba(b) << 16 | Rgba(a) << 24;
}

constexpr Rgba neutral_tile = rgba(0x64, 0x74, 0x8b);
constexpr std::string_view old_transparent = "#0f172a";

Rgba cell_colour(const nlohmann::json& cell) {
  if (!cell.is_string()) return 0;
  return parse_colour(cell.get_ref<const std::string&>()).value_or(0);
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
  auto json = nlohmann::json::parse(avatar, nullptr, /*allow_exceptions=*/false);
  const nlohmann::json* cells = nullptr;
  bool old_form = json.is_array();
  if (old_form) {
    cells = &json;
  } else if (json.is_object()) {
    auto v = json.find("v");
    auto px = json.find("px");
    if (v == json.end() || *v != 1 || px == json.end() || !px->is_array()) return std::nullopt;
    cells = &*px;
  } else {
    return std::nullopt;
  }
  FacePixels face{};
  std::size_t count = std::min(cells->size(), face.size());
  for (std::size_t i = 0; i < count; ++i) {
    const nlohmann::json& cell = (*cells)[i];
    if (old_form && cell.is_string() && cell.get_ref<const std::string&>() == old_transparent)
      continue;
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
