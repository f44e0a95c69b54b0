#pragma once
// The overlay's two fonts, sized for a room that reads the TV from the sofa.
//
// The body font is a text font with a symbol font merged in for the characters the text font
// lacks (⏭ Ⓐ ✛ and the like). Colour emoji come from a colour emoji font rendered with
// FreeType into atlas slots (see glyphs.hpp), so they show in colour at any text size.
// Missing font files are not fatal: what can be built is built and every problem is listed.

#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "ui/glyphs.hpp"

namespace tovaro::overlay::ui {

struct FontFiles {
  std::string text;
  std::string symbols;
  std::string emoji;
};

// The files of this platform: DejaVu Sans, Symbola and Noto Color Emoji from Debian's font
// packages, the system fonts on macOS.
FontFiles system_font_files();

// Text sizes in pixels for a window `height` pixels tall: 30 for body text and 40 for
// headings at 800 pixels, in proportion otherwise.
float body_size(int height);
float heading_size(int height);

struct Fonts {
  ImFont* body = nullptr;
  ImFont* heading = nullptr;
  EmojiSlots emoji;
  int built_for_height = 0;
  std::vector<std::string> problems;  // files that could not be used, emoji not rendered
};

// Clears `atlas` and builds the body and heading fonts for a window `height` pixels tall,
// holding every character of `texts` plus the common Latin, Greek and Cyrillic ranges for
// names and titles. Afterwards the atlas holds RGBA pixels, ready for the renderer.
Fonts build_fonts(ImFontAtlas& atlas, const FontFiles& files,
                  const std::vector<std::string_view>& texts, int height);

}  // namespace tovaro::overlay::ui
