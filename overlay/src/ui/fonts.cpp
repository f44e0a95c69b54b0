/*
 * Decides when the font atlas is rebuilt and carries out the build. New party texts change the
 * wanted glyph plan, which is compared with the plan of the last build; a new height forces a
 * build by itself. A build merges the readable font files into a body and a heading font and
 * reserves a rectangle for each picture glyph. Only then does it bake the atlas and copy the
 * pictures in, since rectangles have no position before packing.
 */
#include "ui/fonts.hpp"

#include "ui/colour_emoji.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <imgui_freetype.h>

namespace tovaro::overlay::ui {

namespace {

// The text fonts opened with FreeType, for the characters above U+FFFF that are no colour
// emoji (letters of other planes, mathematical letters): each is drawn from the first font
// that has it into an atlas slot, in white, so it takes the text's colour like any letter.
class OutlineFonts {
 public:
  OutlineFonts(const std::vector<std::string>& files) {
    if (FT_Init_FreeType(&lib_) != 0) return;
    for (const auto& file : files) {
      FT_Face face = nullptr;
      if (FT_New_Face(lib_, file.c_str(), 0, &face) == 0) faces_.push_back(face);
    }
  }
  // Faces belong to the library, so they are closed before it.
  ~OutlineFonts() {
    for (FT_Face face : faces_) FT_Done_Face(face);
    if (lib_ != nullptr) FT_Done_FreeType(lib_);
  }
  OutlineFonts(const OutlineFonts&) = delete;
  OutlineFonts& operator=(const OutlineFonts&) = delete;

  struct Glyph {
    Picture picture;
    ImVec2 offset;  // from the pen position at the top of the line
    float advance = 0;
  };

  // `cp` at `size` pixels, placed on the baseline of the first font (which the atlas's font
  // takes its line from), or nothing when no font has it.
  std::optional<Glyph> render(char32_t cp, float size) {
    float ascent = 0;
    for (std::size_t i = 0; i < faces_.size(); ++i) {
      FT_Face face = faces_[i];
      // FreeType sizes are in 1/64 pixel, so 41 pixels are requested as 2624. REAL_DIM fits
      // ascender to descender into that height rather than the em square.
      FT_Size_RequestRec request{FT_SIZE_REQUEST_TYPE_REAL_DIM, 0, FT_Long(size * 64), 0, 0};
      if (FT_Request_Size(face, &request) != 0) continue;
      // Read before the glyph lookup, so the first font sets the baseline even when a later one
      // supplies the character.
      if (i == 0) ascent = std::ceil(float(face->size->metrics.ascender) / 64);
      FT_UInt index = FT_Get_Char_Index(face, cp);
      // Index 0 is the font's missing-glyph box; skipping it lets the next font try.
      if (index == 0 || FT_Load_Glyph(face, index, FT_LOAD_TARGET_LIGHT) != 0 ||
          FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0)
        continue;
      const FT_Bitmap& bm = face->glyph->bitmap;
      // The copy below reads one coverage byte per pixel, which only the grey format has.
      if (bm.pixel_mode != FT_PIXEL_MODE_GRAY) continue;
      Glyph glyph;
      glyph.picture = {int(bm.width), int(bm.rows),
                       std::vector<std::uint8_t>(std::size_t(bm.width) * bm.rows * 4, 255)};
      // All bytes start at 255, so writing coverage into the fourth leaves white with varying
      // alpha. Source rows are `pitch` bytes apart, which can be more than the width.
      for (unsigned y = 0; y < bm.rows; ++y)
        for (unsigned x = 0; x < bm.width; ++x)
          glyph.picture.rgba[(std::size_t(y) * bm.width + x) * 4 + 3] =
              bm.buffer[std::ptrdiff_t(y) * bm.pitch + x];
      if (i != 0 && ascent == 0) ascent = std::ceil(float(face->size->metrics.ascender) / 64);
      // `bitmap_top` counts upwards from the baseline, the offset downwards from the top of the
      // line: ascent 38 and top 30 give 8.
      glyph.offset =
          ImVec2(float(face->glyph->bitmap_left), ascent - float(face->glyph->bitmap_top));
      glyph.advance = std::round(float(face->glyph->advance.x) / 64);
      return glyph;
    }
    return std::nullopt;
  }

 private:
  FT_Library lib_ = nullptr;
  std::vector<FT_Face> faces_;
};

// Pairs of inclusive bounds, ended by 0; U+FFFD is a pair of its own.
constexpr ImWchar common_ranges[] = {
    0x0020, 0x024F, 0x0370, 0x03FF, 0x0400, 0x04FF, 0x2000,
    0x206F, 0x20A0, 0x20CF, 0xFFFD, 0xFFFD, 0,
};

// Characters above U+FFFF are left out because they reach the atlas through slots, not ranges.
ImVector<ImWchar> ranges_of(std::initializer_list<const std::vector<char32_t>*> lists) {
  ImFontGlyphRangesBuilder builder;
  builder.AddRanges(common_ranges);
  for (const auto* chars : lists)
    for (char32_t cp : *chars)
      if (cp <= 0xFFFF) builder.AddChar(static_cast<ImWchar>(cp));
  ImVector<ImWchar> out;
  builder.BuildRanges(&out);
  return out;
}

// The error_code overload makes a path that cannot be examined count as unreadable instead of
// throwing.
bool readable(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

// A picture waiting for the atlas to be packed. `rect` is the custom rectangle's index and `at`
// its slot's code point; `colour` is false for white outline glyphs, which must still take the
// text colour.
struct PendingEmoji {
  int rect = 0;
  ImFont* font = nullptr;
  char32_t at = 0;
  Picture picture;
  bool colour = true;
};

}  // namespace

FontFiles system_font_files() {
#if defined(__APPLE__)
  return {"/System/Library/Fonts/Supplemental/Arial Unicode.ttf",
          {"/System/Library/Fonts/Hiragino Sans GB.ttc"},
          "/System/Library/Fonts/Apple Symbols.ttf",
          "/System/Library/Fonts/Apple Color Emoji.ttc"};
#else
  return {
      "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
      // The full file has the most Han characters, the other one Hangul.
      {"/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf",
       "/usr/share/fonts-droid-fallback/truetype/DroidSansFallback.ttf",
       // Thai and Devanagari, which DejaVu lacks.
       "/usr/share/fonts/truetype/tlwg/Garuda.ttf", "/usr/share/fonts/truetype/Gargi/Gargi.ttf"},
      "/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf",
      "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf"};
#endif
}

// `recent_` holds the start times of granted builds, oldest first. With a limit of 10, ten builds
// in the first five seconds block the next until a minute after the first; refusals are not
// recorded.
bool BuildLimit::take(Clock::time_point now) {
  while (!recent_.empty() && now - recent_.front() >= std::chrono::minutes(1)) recent_.pop_front();
  if (recent_.size() >= per_minute_) return false;
  recent_.push_back(now);
  return true;
}

// The plan reads the member `fixed_texts_`, as the parameter has been moved from; this relies on
// `fixed_texts_` being declared before `wanted_`. The views are not copied into strings, so their
// text must outlive this object.
FontAtlas::FontAtlas(std::vector<std::string_view> fixed_texts, FontFiles files)
    : fixed_texts_(std::move(fixed_texts)),
      files_(std::move(files)),
      wanted_(plan_glyphs(fixed_texts_, {}, AtlasLimits{})) {}

void FontAtlas::set_party_texts(const std::vector<std::string_view>& texts) {
  // The frame loop calls this every frame with a party, so unchanged texts return before any
  // planning.
  if (std::ranges::equal(texts, party_texts_)) return;
  party_texts_.assign(texts.begin(), texts.end());
  std::vector<std::string_view> views(party_texts_.begin(), party_texts_.end());
  wanted_ = plan_glyphs(fixed_texts_, views, AtlasLimits{});
}

bool FontAtlas::build_due(int height, BuildLimit::Clock::time_point now) {
  // Tested first so that a height change is neither delayed by the limit nor counted against it.
  if (height != fonts_.built_for_height) return true;
  // `take` runs only when characters are missing. Each true result from here uses up one build, so
  // the caller should follow it with `build`.
  return !holds(fonts_.plan, wanted_) && limit_.take(now);
}

void FontAtlas::build(ImFontAtlas& atlas, int height) {
  fonts_ = build_fonts(atlas, files_, wanted_, height);
  ++builds_;
}

// `left_out` comes from the wanted plan and `plan` from the built one, so they can differ while a
// build is waiting.
AtlasStats FontAtlas::stats(const ImFontAtlas& atlas) const {
  return {atlas.TexWidth, atlas.TexHeight, builds_, wanted_.left_out, fonts_.plan};
}

// For example, a height of 1080 gives 40.5, rounded to 41.
float body_size(int height) {
  return std::round(30.0f * float(std::max(height, 1)) / 800.0f);
}
float heading_size(int height) {
  return std::round(40.0f * float(std::max(height, 1)) / 800.0f);
}

Fonts build_fonts(ImFontAtlas& atlas, const FontFiles& files, const GlyphPlan& plan, int height) {
  Fonts fonts;
  fonts.built_for_height = height;
  fonts.plan = plan;
  for (char32_t cp : plan.fixed.colour) fonts.emoji.add(cp);
  for (char32_t cp : plan.party.colour) fonts.emoji.add(cp);

  // The font configs keep pointers into these two vectors, so both must live until the atlas is
  // built.
  ImVector<ImWchar> body_ranges = ranges_of({&plan.fixed.text, &plan.party.text});
  ImVector<ImWchar> heading_ranges = ranges_of({&plan.fixed.text});

  // Destroys the fonts of the previous build; ImFont pointers taken from it are invalid from here
  // on.
  atlas.Clear();
  atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  atlas.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
  // Wide enough that the party's characters at the limits stay within 4096 × 4096 pixels.
  atlas.TexDesiredWidth = height > 1200 ? 4096 : 2048;

  // The chain, in order; each file adds only the characters the files before it lack.
  std::vector<std::string> chain;
  if (readable(files.text)) {
    chain.push_back(files.text);
  } else {
    fonts.problems.push_back("text font not found: " + files.text);
  }
  for (const auto& fallback : files.fallbacks) {
    if (readable(fallback)) {
      chain.push_back(fallback);
    } else {
      fonts.problems.push_back("fallback font not found: " + fallback);
    }
  }
  if (readable(files.symbols)) {
    chain.push_back(files.symbols);
  } else {
    fonts.problems.push_back("symbol font not found: " + files.symbols);
  }

  // The first file creates the font and later ones merge into it. ImGui merges into the font added
  // last, so the body must be complete before the heading starts. With no file at all, ImGui's
  // built-in font stands in.
  auto add_font = [&](float size, const ImVector<ImWchar>& ranges) -> ImFont* {
    ImFont* font = nullptr;
    for (const auto& file : chain) {
      ImFontConfig config;
      config.MergeMode = font != nullptr;
      config.OversampleH = 1;
      ImFont* added = atlas.AddFontFromFileTTF(file.c_str(), size, &config, ranges.Data);
      if (font == nullptr) font = added;
    }
    if (font == nullptr) {
      ImFontConfig config;
      config.SizePixels = size;
      font = atlas.AddFontDefault(&config);
    }
    return font;
  };
  fonts.body = add_font(body_size(height), body_ranges);
  fonts.heading = add_font(heading_size(height), heading_ranges);

  std::vector<PendingEmoji> pending;
  auto emoji_font = readable(files.emoji) ? ColourEmojiFont::open(files.emoji) : std::nullopt;
  if (!emoji_font) fonts.problems.push_back("colour emoji font not usable: " + files.emoji);
  OutlineFonts outlines(chain);
  for (auto [font, size] :
       {std::pair{fonts.body, body_size(height)}, std::pair{fonts.heading, heading_size(height)}}) {
    int pixels = static_cast<int>(std::lround(size * 0.92f));
    // The body takes every slot, the heading just those of the fixed texts; the binary search
    // depends on that list being sorted.
    for (auto [emoji, at] : fonts.emoji.entries()) {
      // The heading draws only the panel's own texts.
      if (font == fonts.heading && !std::ranges::binary_search(plan.fixed.colour, emoji)) continue;
      auto picture = emoji_font ? emoji_font->render(emoji, pixels) : std::nullopt;
      if (!picture) {
        // A letter of another plane, drawn from the text fonts.
        if (auto glyph = outlines.render(emoji, size)) {
          int rect =
              atlas.AddCustomRectFontGlyph(font, static_cast<ImWchar>(at), glyph->picture.width,
                                           glyph->picture.height, glyph->advance, glyph->offset);
          pending.push_back({rect, font, at, std::move(glyph->picture), false});
          continue;
        }
        // Without the emoji font its one problem above says it all.
        if (font == fonts.body && emoji_font) {
          char problem[64];
          std::snprintf(problem, sizeof problem, "no picture for U+%04X", unsigned(emoji));
          fonts.problems.emplace_back(problem);
        }
        continue;
      }
      // Picture and gap together fill about one text size: at 41 pixels, a picture 38 wide plus a
      // gap of 3.
      float gap = std::round(size * 0.08f);
      ImVec2 offset(gap / 2, std::round((size - float(picture->height)) / 2));
      int rect = atlas.AddCustomRectFontGlyph(font, static_cast<ImWchar>(at), picture->width,
                                              picture->height, float(picture->width) + gap, offset);
      pending.push_back({rect, font, at, std::move(*picture)});
    }
  }

  atlas.Build();
  // The ranges are locals of this function, so the configs, which outlive it, must not keep
  // pointing at them.
  for (ImFontConfig& config : atlas.ConfigData) config.GlyphRanges = nullptr;

  unsigned char* pixels = nullptr;
  int atlas_w = 0;
  int atlas_h = 0;
  // Yields the atlas's own RGBA buffer, so what is written below is what the renderer later
  // uploads.
  atlas.GetTexDataAsRGBA32(&pixels, &atlas_w, &atlas_h);
  for (const auto& p : pending) {
    const ImFontAtlasCustomRect* rect = atlas.GetCustomRectByIndex(p.rect);
    if (!rect->IsPacked()) continue;
    for (int y = 0; y < p.picture.height; ++y) {
      // Rows are copied singly because the atlas is wider than the picture: in a 2048-wide atlas,
      // a rectangle at X 10, Y 5 starts at byte (5 × 2048 + 10) × 4 = 41000.
      std::copy_n(p.picture.rgba.data() + std::size_t(y) * p.picture.width * 4,
                  std::size_t(p.picture.width) * 4,
                  pixels + (std::size_t(rect->Y + y) * atlas_w + rect->X) * 4);
    }
    // A colour glyph keeps its own colours whatever the text colour is.
    if (!p.colour) continue;
    // The lookup without fallback returns null for an absent glyph; the ordinary one would return
    // the shared replacement glyph, which would then be marked as coloured.
    if (auto* glyph = const_cast<ImFontGlyph*>(p.font->FindGlyphNoFallback(ImWchar(p.at))))
      glyph->Colored = 1;
  }
  return fonts;
}

}  // namespace tovaro::overlay::ui
