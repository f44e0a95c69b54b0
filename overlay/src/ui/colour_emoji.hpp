#pragma once
// Colour emoji from a colour font (bitmap strikes or colour outlines) through FreeType, as
// straight-alpha pictures of the size asked for. The atlas and shaped texts both draw theirs
// from here.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace tovaro::overlay::ui {

// Straight-alpha RGBA pixels, row by row.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

struct FtLibraryDeleter {
  void operator()(FT_Library lib) const { FT_Done_FreeType(lib); }
};
struct FtFaceDeleter {
  void operator()(FT_Face face) const { FT_Done_Face(face); }
};

// A colour emoji font opened once, rendering each emoji from its largest bitmap strike (or
// its outlines when it has no strikes) and scaling the picture down to the size asked for.
class ColourEmojiFont {
 public:
  static std::optional<ColourEmojiFont> open(const std::string& path);

  // The emoji `cp` scaled to `height` pixels, or nothing when the font lacks it.
  std::optional<Picture> render(char32_t cp, int height) const;
  // The font's glyph `index` (as a shaper picked it) scaled to `height` pixels.
  std::optional<Picture> render_glyph(FT_UInt index, int height) const;

  FT_Face face() const { return face_.get(); }

 private:
  ColourEmojiFont() = default;

  std::unique_ptr<FT_LibraryRec_, FtLibraryDeleter> lib_;
  std::unique_ptr<FT_FaceRec_, FtFaceDeleter> face_;
};

}  // namespace tovaro::overlay::ui
