#pragma once
// Which characters the overlay's fonts must hold, and how text reaches them.
//
// Dear ImGui here keeps characters in 16 bits, so a colour emoji above U+FFFF cannot be a font
// glyph of its own. Each colour emoji gets a slot in the atlas instead: emoji in the Basic
// Multilingual Plane keep their own code point, the others are given a code point of the
// Private Use Area (U+E000 upwards, in the order they were registered). Text goes through
// `EmojiSlots::to_atlas_text` right before it is drawn; the texts the rest of the program
// handles are never rewritten.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovaro::overlay::ui {

// The Unicode scalar values of a UTF-8 text, in order. An invalid or truncated sequence
// yields U+FFFD and decoding resumes at the next byte.
std::vector<char32_t> code_points(std::string_view utf8);

void append_utf8(std::string& out, char32_t cp);

// The code points of a UTF-8 text as the overlay draws them. Presentation marks are left out,
// and an emoji sequence the fonts cannot compose keeps only its first emoji: a zero-width
// joiner and the character after it, skin-tone modifiers, tag characters and the second
// regional indicator of a flag are dropped.
std::vector<char32_t> visible_code_points(std::string_view utf8);

// Characters given an atlas slot of their own (see `EmojiSlots`): everything above U+FFFF that
// is not a combining or format character, and the Basic Multilingual Plane characters shown as
// emoji by default. They are drawn as colour pictures, or, for a letter of another plane that
// the emoji font lacks, from the text fonts.
bool is_colour_emoji(char32_t cp);

// Skin-tone modifiers and tag characters: they only ever modify the emoji before them.
bool is_emoji_modifier(char32_t cp);

// The letters that make a flag in pairs.
bool is_regional_indicator(char32_t cp);

// Variation selectors and the zero-width joiner: they pick a presentation and have no glyph.
bool is_presentation_mark(char32_t cp);

class EmojiSlots {
 public:
  // Registers a colour emoji (a no-op for one already known) and returns its atlas code point.
  char32_t add(char32_t emoji);

  // The atlas code point of a registered emoji, or 0.
  char32_t slot(char32_t emoji) const;

  // `text` with every registered emoji replaced by its atlas code point and every
  // presentation mark dropped. Unregistered characters above U+FFFF become U+FFFD, which the
  // fonts hold, so they show as a visible replacement rather than a stray '?'.
  std::string to_atlas_text(std::string_view text) const;

  // (emoji, atlas code point) pairs in registration order.
  const std::vector<std::pair<char32_t, char32_t>>& entries() const { return entries_; }

 private:
  std::vector<std::pair<char32_t, char32_t>> entries_;
  char32_t next_private_ = 0xE000;
};

// The characters of `texts` as drawn (see `visible_code_points`), split by how they are
// drawn; each list is sorted and free of repeats.
struct GlyphSet {
  std::vector<char32_t> text;    // from the text fonts, or the symbol font merged into them
  std::vector<char32_t> colour;  // colour emoji
  friend bool operator==(const GlyphSet&, const GlyphSet&) = default;
};
GlyphSet glyphs_of(const std::vector<std::string_view>& texts);

// Characters every atlas holds whatever the party: common Latin, Greek and Cyrillic,
// punctuation, currency signs and the replacement character.
bool in_common_ranges(char32_t cp);

// How many characters of the party an atlas takes on top of the panel's own texts and the
// common ranges. Names are outside input: these bound the atlas's size and build time.
struct AtlasLimits {
  std::size_t text = 1200;
  std::size_t colour = 120;
};

// The characters an atlas is built with.
struct GlyphPlan {
  GlyphSet fixed;            // of the panel's own texts
  GlyphSet party;            // of the party's names and titles, outside the common ranges
  std::size_t left_out = 0;  // party characters past the limits: drawn as U+FFFD
  friend bool operator==(const GlyphPlan&, const GlyphPlan&) = default;
};

// The plan for the panel's `fixed` texts and the party's `party` texts. Past the limits the
// party's characters are taken in the order they first appear, so the texts listed first
// (the seated players' names) are the last to lose theirs.
GlyphPlan plan_glyphs(const std::vector<std::string_view>& fixed,
                      const std::vector<std::string_view>& party, AtlasLimits limits);

// Whether an atlas built from `built` holds every character `wanted` asks for.
bool holds(const GlyphPlan& built, const GlyphPlan& wanted);

}  // namespace tovaro::overlay::ui
