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
// view (see `plan_glyphs`); `FontAtlas` says when the window builds it again, between frames.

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

// Builds of the atlas for a party's characters: at most this many in any minute. Past it the
// characters a party brings show as U+FFFD until the next build is allowed.
inline constexpr std::size_t atlas_builds_per_minute = 10;

// What the font atlas holds and has cost.
struct AtlasStats {
  int width = 0;  // texture size in pixels
  int height = 0;
  std::size_t builds = 0;    // since the atlas was made
  std::size_t left_out = 0;  // characters of the party past the limits, in the last plan
  GlyphPlan plan;            // what the atlas holds now
};

// When the window's atlas is built and with what: the panel's fixed texts and the party's
// characters within `AtlasLimits`. It is built for the first frame, again whenever the
// drawable's height changes, and again when the party brings characters it lacks, at most
// `atlas_builds_per_minute` times a minute.
class FontAtlas {
 public:
  FontAtlas(std::vector<std::string_view> fixed_texts, FontFiles files);

  // The party's texts the panel will draw (names, titles).
  void set_party_texts(const std::vector<std::string_view>& texts);

  // Whether to build the atlas now for a drawable `height` pixels tall. A build for the
  // party's characters that may start is counted against the limit.
  bool build_due(int height, BuildLimit::Clock::time_point now);
  // Builds `atlas` (see `build_fonts`) for a drawable `height` pixels tall.
  void build(ImFontAtlas& atlas, int height);

  // What was built last; nothing before the first build (its `built_for_height` is 0).
  const Fonts& fonts() const { return fonts_; }
  AtlasStats stats(const ImFontAtlas& atlas) const;

 private:
  std::vector<std::string_view> fixed_texts_;
  FontFiles files_;
  std::vector<std::string> party_texts_;
  GlyphPlan wanted_;  // the characters the panel needs now
  BuildLimit limit_{atlas_builds_per_minute};
  std::size_t builds_ = 0;
  Fonts fonts_;
};

}  // namespace tovaro::overlay::ui
