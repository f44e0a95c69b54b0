/*
 * Decodes UTF-8 names and labels, decides which characters an atlas must hold, and rewrites text
 * to the code points that atlas uses. Planning and drawing both go through `visible_code_points`,
 * so a character dropped from the plan is dropped from the drawn text too. `plan_glyphs` gathers
 * the characters, and `holds` tells whether an atlas already built still covers a newer plan. An
 * emoji above U+FFFF has to be registered with `EmojiSlots::add` before `to_atlas_text` can draw
 * it as anything but U+FFFD.
 */
#include "ui/glyphs.hpp"

#include <algorithm>
#include <iterator>
#include <unordered_set>

#include <boost/locale/utf.hpp>

namespace tovaro::overlay::ui {

namespace {

using Utf8 = boost::locale::utf::utf_traits<char>;

constexpr char32_t replacement = 0xFFFD;

// Basic Multilingual Plane characters whose default presentation is an emoji.
constexpr std::pair<char32_t, char32_t> bmp_emoji[] = {
    {0x231A, 0x231B}, {0x23E9, 0x23EC}, {0x23F0, 0x23F0}, {0x23F3, 0x23F3}, {0x25FD, 0x25FE},
    {0x2614, 0x2615}, {0x2648, 0x2653}, {0x267F, 0x267F}, {0x2693, 0x2693}, {0x26A1, 0x26A1},
    {0x26AA, 0x26AB}, {0x26BD, 0x26BE}, {0x26C4, 0x26C5}, {0x26CE, 0x26CE}, {0x26D4, 0x26D4},
    {0x26EA, 0x26EA}, {0x26F2, 0x26F3}, {0x26F5, 0x26F5}, {0x26FA, 0x26FA}, {0x26FD, 0x26FD},
    {0x2705, 0x2705}, {0x270A, 0x270B}, {0x2728, 0x2728}, {0x274C, 0x274C}, {0x274E, 0x274E},
    {0x2753, 0x2755}, {0x2757, 0x2757}, {0x2795, 0x2797}, {0x27B0, 0x27B0}, {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C}, {0x2B50, 0x2B50}, {0x2B55, 0x2B55},
};

// Both ends of a pair are included. U+FFFD has to stay here, because bad bytes and characters
// without a slot are drawn as it.
constexpr std::pair<char32_t, char32_t> common_ranges[] = {
    {0x0020, 0x024F}, {0x0370, 0x03FF}, {0x0400, 0x04FF},
    {0x2000, 0x206F}, {0x20A0, 0x20CF}, {0xFFFD, 0xFFFD},
};

// `unique` drops only neighbouring repeats, so the sort comes first: {5, 3, 5} becomes {3, 5, 5},
// then {3, 5}.
void sort_unique(std::vector<char32_t>& list) {
  std::ranges::sort(list);
  auto repeats = std::ranges::unique(list);
  list.erase(repeats.begin(), repeats.end());
}

// The binary search needs an ascending list, which is how `sort_unique` leaves the lists of a set
// or plan.
bool contains(const std::vector<char32_t>& sorted, char32_t cp) {
  return std::ranges::binary_search(sorted, cp);
}

}  // namespace

std::vector<char32_t> code_points(std::string_view utf8) {
  std::vector<char32_t> out;
  // Each code point or U+FFFD uses up at least one byte, so the byte count is enough room.
  out.reserve(utf8.size());
  const char* p = utf8.data();
  const char* end = p + utf8.size();
  while (p != end) {
    // `decode` moves `p` even when it fails, so the start is kept to resume one byte after it. The
    // bytes E2 82 41 give U+FFFD, U+FFFD and 'A': the letter after a broken sequence survives.
    const char* start = p;
    auto cp = Utf8::decode(p, end);
    if (cp == boost::locale::utf::illegal || cp == boost::locale::utf::incomplete) {
      out.push_back(replacement);
      p = start + 1;
    } else {
      out.push_back(static_cast<char32_t>(cp));
    }
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  Utf8::encode(static_cast<boost::locale::utf::code_point>(cp), std::back_inserter(out));
}

std::vector<char32_t> visible_code_points(std::string_view utf8) {
  std::vector<char32_t> all = code_points(utf8);
  std::vector<char32_t> out;
  out.reserve(all.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    char32_t cp = all[i];
    // The joiner also counts as a presentation mark, so it is tested before the general check
    // below, which would drop it but keep the emoji after it. U+1F468 U+200D U+1F469 gives U+1F468
    // alone.
    if (cp == 0x200D) {
      // A joined emoji goes with its joiner; a joiner between letters joins nothing away.
      if (i + 1 < all.size() && is_colour_emoji(all[i + 1])) ++i;
      continue;
    }
    if (is_presentation_mark(cp) || is_emoji_modifier(cp)) continue;
    out.push_back(cp);
    // Indicators are taken in pairs from the left: of four in a row, the first and third are kept,
    // one for each flag.
    if (is_regional_indicator(cp) && i + 1 < all.size() && is_regional_indicator(all[i + 1])) ++i;
  }
  return out;
}

bool is_emoji_modifier(char32_t cp) {
  return (cp >= 0x1F3FB && cp <= 0x1F3FF) || (cp >= 0xE0020 && cp <= 0xE007F);
}

bool is_regional_indicator(char32_t cp) {
  return cp >= 0x1F1E6 && cp <= 0x1F1FF;
}

bool is_presentation_mark(char32_t cp) {
  return (cp >= 0xFE00 && cp <= 0xFE0F) || cp == 0x200D || (cp >= 0xE0100 && cp <= 0xE01EF);
}

bool is_colour_emoji(char32_t cp) {
  if (cp > 0xFFFF) {
    // Skin-tone modifiers, tag characters and supplementary variation selectors only ever
    // follow another emoji.
    bool modifier = (cp >= 0x1F3FB && cp <= 0x1F3FF) || (cp >= 0xE0000 && cp <= 0xE01EF);
    return !modifier;
  }
  return std::ranges::any_of(bmp_emoji, [cp](auto r) { return cp >= r.first && cp <= r.second; });
}

char32_t EmojiSlots::add(char32_t emoji) {
  if (auto known = slot(emoji)) return known;
  // Only emoji above U+FFFF use up a private code point: the first two get U+E000 and U+E001, even
  // with U+2615 registered between them.
  char32_t at = emoji <= 0xFFFF ? emoji : next_private_++;
  entries_.emplace_back(emoji, at);
  return at;
}

char32_t EmojiSlots::slot(char32_t emoji) const {
  auto it = std::ranges::find(entries_, emoji, &std::pair<char32_t, char32_t>::first);
  return it == entries_.end() ? 0 : it->second;
}

std::string EmojiSlots::to_atlas_text(std::string_view text) const {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : visible_code_points(text)) {
    // Slot 0 means unregistered: a character up to U+FFFF then passes unchanged, while a higher
    // one cannot be an ImGui glyph and is replaced.
    if (auto at = slot(cp)) cp = at;
    append_utf8(out, cp <= 0xFFFF ? cp : replacement);
  }
  return out;
}

GlyphSet glyphs_of(const std::vector<std::string_view>& texts) {
  GlyphSet set;
  for (auto text : texts) {
    for (char32_t cp : visible_code_points(text))
      (is_colour_emoji(cp) ? set.colour : set.text).push_back(cp);
  }
  sort_unique(set.text);
  sort_unique(set.colour);
  return set;
}

bool in_common_ranges(char32_t cp) {
  return std::ranges::any_of(common_ranges,
                             [cp](auto r) { return cp >= r.first && cp <= r.second; });
}

GlyphPlan plan_glyphs(const std::vector<std::string_view>& fixed,
                      const std::vector<std::string_view>& party, AtlasLimits limits) {
  GlyphPlan plan;
  plan.fixed = glyphs_of(fixed);
  // Characters of the panel's own texts count as seen from the start, so a name that repeats them
  // uses up none of the limits.
  std::unordered_set<char32_t> seen(plan.fixed.text.begin(), plan.fixed.text.end());
  seen.insert(plan.fixed.colour.begin(), plan.fixed.colour.end());
  for (auto text : party) {
    for (char32_t cp : visible_code_points(text)) {
      bool colour = is_colour_emoji(cp);
      if (!colour && in_common_ranges(cp)) continue;
      // Marked as seen before the limit is checked, so a character left out is counted once
      // however often it recurs. With a text limit of 2, four new characters A, B, C, C give the
      // list A, B and `left_out` 1.
      if (!seen.insert(cp).second) continue;
      auto& list = colour ? plan.party.colour : plan.party.text;
      if (list.size() < (colour ? limits.colour : limits.text)) {
        list.push_back(cp);
      } else {
        ++plan.left_out;
      }
    }
  }
  // Sorted only now, since the limits depend on the order of appearance.
  sort_unique(plan.party.text);
  sort_unique(plan.party.colour);
  return plan;
}

// A subset test, not equality: a larger atlas still serves when the party shrinks. Both sets of
// `built` are searched, as a character may have moved between the panel's texts and the party's.
// `left_out` plays no part.
bool holds(const GlyphPlan& built, const GlyphPlan& wanted) {
  auto has = [](const GlyphSet& a, const GlyphSet& b, char32_t cp, bool colour) {
    return colour ? contains(a.colour, cp) || contains(b.colour, cp)
                  : contains(a.text, cp) || contains(b.text, cp);
  };
  for (const GlyphSet* set : {&wanted.fixed, &wanted.party}) {
    for (char32_t cp : set->text)
      if (!in_common_ranges(cp) && !has(built.fixed, built.party, cp, false)) return false;
    for (char32_t cp : set->colour)
      if (!has(built.fixed, built.party, cp, true)) return false;
  }
  return true;
}

}  // namespace tovaro::overlay::ui
