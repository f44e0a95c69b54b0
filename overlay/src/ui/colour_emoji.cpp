/*
 * Opens a colour font with FreeType and turns single glyphs into scaled pictures. `render` maps a
 * code point to a glyph index for `render_glyph`, which loads the glyph and passes its bitmap to
 * `scale_down`. Loading overwrites the face's one glyph slot, so the pixels are copied out before
 * the next call.
 */
#include "ui/colour_emoji.hpp"

#include <algorithm>
#include <cmath>

namespace tovaro::overlay::ui {

namespace {

// Box filter over premultiplied colour: every source pixel adds to the target pixel its
// centre falls in, then the sums are averaged and turned into straight alpha.
Picture scale_down(const FT_Bitmap& bm, int height) {
  int src_w = static_cast<int>(bm.width);
  int src_h = static_cast<int>(bm.rows);
  // Pictures are never enlarged. A 136 × 128 bitmap asked for at 32 rows becomes 34 × 32; asked
  // for at 200 rows it stays 136 × 128.
  height = std::clamp(height, 1, src_h);
  int width = std::max(1, static_cast<int>(std::lround(double(src_w) * height / src_h)));
  std::vector<std::uint32_t> sums(std::size_t(width) * height * 4, 0);
  std::vector<std::uint32_t> counts(std::size_t(width) * height, 0);
  for (int y = 0; y < src_h; ++y) {
    // Rows are stepped by the pitch, which may include padding and so differ from four bytes a
    // pixel.
    const std::uint8_t* row = bm.buffer + std::ptrdiff_t(y) * bm.pitch;
    int ty = y * height / src_h;
    for (int x = 0; x < src_w; ++x) {
      int tx = x * width / src_w;
      std::size_t t = std::size_t(ty) * width + tx;
      const std::uint8_t* bgra = row + 4 * x;
      sums[4 * t + 0] += bgra[2];
      sums[4 * t + 1] += bgra[1];
      sums[4 * t + 2] += bgra[0];
      sums[4 * t + 3] += bgra[3];
      ++counts[t];
    }
  }
  Picture pic{width, height, std::vector<std::uint8_t>(sums.size(), 0)};
  for (std::size_t t = 0; t < counts.size(); ++t) {
    // Also avoids dividing by zero; the target pixel stays fully transparent.
    if (counts[t] == 0 || sums[4 * t + 3] == 0) continue;
    std::uint32_t alpha_sum = sums[4 * t + 3];
    // Dividing by the alpha sum undoes the premultiplication. A pixel with red 64 and alpha 128
    // averaged with an empty one gives red 64 * 255 / 128 = 127 and alpha 128 / 2 = 64.
    for (int c = 0; c < 3; ++c)
      pic.rgba[4 * t + c] = static_cast<std::uint8_t>(
          std::min<std::uint32_t>(255, sums[4 * t + c] * 255 / alpha_sum));
    pic.rgba[4 * t + 3] = static_cast<std::uint8_t>(alpha_sum / counts[t]);
  }
  return pic;
}

}  // namespace

std::optional<ColourEmojiFont> ColourEmojiFont::open(const std::string& path) {
  FT_Library lib = nullptr;
  if (FT_Init_FreeType(&lib) != 0) return std::nullopt;
  ColourEmojiFont font;
  // Owned from here on, so every early return below frees it.
  font.lib_.reset(lib);
  FT_Face face = nullptr;
  if (FT_New_Face(lib, path.c_str(), 0, &face) != 0) return std::nullopt;
  font.face_.reset(face);
  if (!FT_HAS_COLOR(face)) return std::nullopt;
  if (face->num_fixed_sizes > 0) {
    int best = 0;
    for (int i = 1; i < face->num_fixed_sizes; ++i)
      if (face->available_sizes[i].height > face->available_sizes[best].height) best = i;
    if (FT_Select_Size(face, best) != 0) return std::nullopt;
  } else if (FT_Set_Pixel_Sizes(face, 0, 128) != 0) {
    return std::nullopt;
  }
  return font;
}

std::optional<Picture> ColourEmojiFont::render(char32_t cp, int height) const {
  FT_UInt index = FT_Get_Char_Index(face_.get(), cp);
  // Index 0 is FreeType's answer for a character the font lacks.
  if (index == 0) return std::nullopt;
  return render_glyph(index, height);
}

std::optional<Picture> ColourEmojiFont::render_glyph(FT_UInt index, int height) const {
  FT_Face face = face_.get();
  if (FT_Load_Glyph(face, index, FT_LOAD_COLOR) != 0) return std::nullopt;
  if (face->glyph->format != FT_GLYPH_FORMAT_BITMAP &&
      FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0)
    return std::nullopt;
  const FT_Bitmap& bm = face->glyph->bitmap;
  if (bm.pixel_mode != FT_PIXEL_MODE_BGRA || bm.rows == 0 || bm.width == 0) return std::nullopt;
  return scale_down(bm, height);
}

}  // namespace tovaro::overlay::ui
