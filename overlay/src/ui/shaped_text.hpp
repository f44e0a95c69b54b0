#pragma once
// Names and titles drawn as their script is written. The atlas draws letters one by one, left
// to right; a text that needs more (right-to-left letters, joining Arabic letters, combining
// marks, scripts whose letters change shape together, flags and joined emoji sequences) is
// ordered with FriBidi, shaped with HarfBuzz run by run in the font that has its letters, and
// drawn into a picture of its own.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/colour_emoji.hpp"
#include "ui/faces.hpp"
#include "ui/fonts.hpp"

namespace tovaro::overlay::ui {

// Whether the atlas would draw `text` wrongly, so it goes through `TextShaper` instead.
bool needs_shaping(std::string_view text);

// Texts longer than this are shaped up to it; a name is far shorter.
inline constexpr std::size_t max_shaped_code_points = 256;
// Pictures are cut at this width.
inline constexpr int max_shaped_width = 4096;
// At most this many shaped pictures are held; past it a text is drawn by the atlas.
inline constexpr std::size_t max_shaped_textures = 256;

class TextShaper {
 public:
  // Opens the text font chain (text, fallbacks, symbols) and the colour emoji font; files that
  // cannot be opened are left out.
  explicit TextShaper(const FontFiles& files);
  ~TextShaper();
  TextShaper(const TextShaper&) = delete;
  TextShaper& operator=(const TextShaper&) = delete;

  // `text` in reading order, `size` pixels tall as the atlas's body font lays out a line (its
  // baseline where the text font puts it): letters in `colour`, emoji in their own colours.
  Picture render(std::string_view text, float size, Rgba colour);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovaro::overlay::ui
