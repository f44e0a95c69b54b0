#pragma once
// The overlay's two fonts, sized for a room that reads the TV from the sofa.
//
// The body font is a chain: a text font, then fallback fonts for the scripts it lacks (CJK),
// then a symbol font, each supplying the characters the ones before it have no glyph for.
// Colour emoji come from a colour emoji font rendered with FreeType into atlas slots (see
// glyphs.hpp), so they show in colour at any text size. Missing font files are not fatal: what
// can be built is built and every problem is listed.
//
// The atlas holds the panel's own texts, the common ranges and the characters of the party in
// view (see `plan_glyphs`); the window builds it again, between frames, when a party brings
// characters it lacks.

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "ui/glyphs.hpp"

namespace tovaro::overlay::ui {

struct FontFiles {
  std::string text;
  std::vector<std::string> fallbacks;
  std::string symbols;
  std::string emoji;
};

// The files of this platform: DejaVu Sans, Droid Sans Fallback (CJK), Symbola and Noto Color
// Emoji from Debian's font packages; the system's own fonts on macOS.
FontFiles system_font_files();

// Text sizes in pixels for a window `height` pixels tall: 30 for body text and 40 for
// headings at 800 pixels, in proportion otherwise.
float body_size(int height);
float heading_size(int height);

struct Fonts {
  ImFont* body = nullptr;
  ImFont* heading = nullptr;
  EmojiSlots emoji;
  int built_for_height = 0;           // in pixels of the drawable
  GlyphPlan plan;                     // the characters it was built with
  std::vector<std::string> problems;  // files that could not be used, emoji not rendered
};

// At most `per_minute` atlas builds for a party's characters in any minute, so a party whose
// names keep changing cannot keep the window thread building.
class BuildLimit {
 public:
  using Clock = std::chrono::steady_clock;
  explicit BuildLimit(std::size_t per_minute) : per_minute_(per_minute) {}
  // Whether a build may start at `now`; one that may is counted.
  bool take(Clock::time_point now);

 private:
  std::size_t per_minute_;
  std::deque<Clock::time_point> recent_;
};

// Clears `atlas` and builds the body and heading fonts for a drawable `height` pixels tall.
// The heading holds the characters of the plan's fixed texts, the body those and the party's,
// and both the common ranges. Afterwards the atlas holds RGBA pixels, ready for the renderer.
Fonts build_fonts(ImFontAtlas& atlas, const FontFiles& files, const GlyphPlan& plan, int height);

}  // namespace tovaro::overlay::ui
