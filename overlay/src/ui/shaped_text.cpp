/*
 * Decides whether a text needs real shaping and, if so, draws it into a picture of its own.
 * TextShaper::render takes the text through fixed stages: code points, bidirectional levels, runs
 * of one level and font, shaped glyphs placed along a pen, and at last pixels. Fonts are named by
 * their index in the opened chain, with -1 for the colour emoji font, and this number links the
 * stages. The FreeType faces and their current size are shared between calls, so a render changes
 * state and two must not run at once on one shaper.
 */
#include "ui/shaped_text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include <fribidi.h>
#include <hb-ft.h>
#include <hb.h>

#include "ui/glyphs.hpp"

namespace tovaro::overlay::ui {

namespace {

// Scripts the atlas draws well letter by letter, left to right.
bool drawn_letter_by_letter(hb_script_t script) {
  // Common and inherited characters such as digits and punctuation are accepted here, so they do
  // not send a text to the shaper by themselves. A script that is not listed does.
  switch (script) {
    case HB_SCRIPT_COMMON:
    case HB_SCRIPT_INHERITED:
    case HB_SCRIPT_UNKNOWN:
    case HB_SCRIPT_LATIN:
    case HB_SCRIPT_GREEK:
    case HB_SCRIPT_CYRILLIC:
    case HB_SCRIPT_HAN:
    case HB_SCRIPT_HIRAGANA:
    case HB_SCRIPT_KATAKANA:
    case HB_SCRIPT_HANGUL:
    case HB_SCRIPT_BOPOMOFO:
      return true;
    default:
      return false;
  }
}

bool is_mark(hb_unicode_funcs_t* unicode, char32_t cp) {
  switch (hb_unicode_general_category(unicode, cp)) {
    case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK:
      return true;
    default:
      return false;
  }
}

// Characters that take the font of the one before them: marks, joiners, variation selectors,
// skin tones and tags.
bool follows_previous(hb_unicode_funcs_t* unicode, char32_t cp) {
  // U+200C is the zero-width non-joiner. fonts_for has a further rule for the joiner, U+200D,
  // after an emoji.
  return cp == 0x200C || is_presentation_mark(cp) || is_emoji_modifier(cp) || is_mark(unicode, cp);
}

// One font of the chain, opened with FreeType and wrapped for HarfBuzz.
struct ShapingFont {
  // Both handles are released by Impl's destructor; copies of this struct do not own them.
  FT_Face face = nullptr;
  hb_font_t* font = nullptr;
  float size = 0;  // the pixel size `face` is set to
};

// Copies a grey glyph bitmap onto the canvas in `colour`, keeping the stronger coverage.
void put_grey(Picture& canvas, const FT_Bitmap& bm, int left, int top, Rgba colour) {
  for (unsigned y = 0; y < bm.rows; ++y) {
    int cy = top + int(y);
    if (cy < 0 || cy >= canvas.height) continue;
    for (unsigned x = 0; x < bm.width; ++x) {
      int cx = left + int(x);
      if (cx < 0 || cx >= canvas.width) continue;
      // FreeType's pitch is signed and may differ from the width. The cast keeps the product
      // signed, as `y` alone would make it unsigned.
      std::uint8_t cover = bm.buffer[std::ptrdiff_t(y) * bm.pitch + x];
      std::uint8_t* px = canvas.rgba.data() + (std::size_t(cy) * canvas.width + cx) * 4;
      // Where neighbouring glyphs overlap, adding the coverages would leave a darker seam. Here
      // 100 over 180 leaves 180.
      if (cover <= px[3]) continue;
      // Red is the low byte of `colour`. Its top byte is not used: alpha comes from the coverage
      // alone.
      px[0] = std::uint8_t(colour & 0xFF);
      px[1] = std::uint8_t((colour >> 8) & 0xFF);
      px[2] = std::uint8_t((colour >> 16) & 0xFF);
      px[3] = cover;
    }
  }
}

// Lays a straight-alpha picture over the canvas.
void put_picture(Picture& canvas, const Picture& pic, int left, int top) {
  for (int y = 0; y < pic.height; ++y) {
    int cy = top + y;
    if (cy < 0 || cy >= canvas.height) continue;
    for (int x = 0; x < pic.width; ++x) {
      int cx = left + x;
      if (cx < 0 || cx >= canvas.width) continue;
      const std::uint8_t* src = pic.rgba.data() + (std::size_t(y) * pic.width + x) * 4;
      std::uint8_t* dst = canvas.rgba.data() + (std::size_t(cy) * canvas.width + cx) * 4;
      // `a` and `b` are the shares of source and canvas in the result. Source alpha 128 over an
      // opaque canvas gives about 0.502 and 0.498, so red 200 over red 100 becomes 150.
      float a = float(src[3]) / 255;
      float b = float(dst[3]) / 255 * (1 - a);
      float out = a + b;
      // Both pixels are fully transparent, and the division below would be by zero.
      if (out <= 0) continue;
      for (int c = 0; c < 3; ++c)
        dst[c] = std::uint8_t(std::lround((float(src[c]) * a + float(dst[c]) * b) / out));
      dst[3] = std::uint8_t(std::lround(out * 255));
    }
  }
}

}  // namespace

bool needs_shaping(std::string_view text) {
  hb_unicode_funcs_t* unicode = hb_unicode_funcs_get_default();
  for (char32_t cp : code_points(text)) {
    // ASCII never needs shaping, so plain names skip the Unicode lookups.
    if (cp < 0x80) continue;
    // Marks and joiners need tests of their own because their script is usually inherited or
    // common, which the script test accepts. An "é" stored as U+00E9 stays with the atlas, while
    // "e" followed by U+0301 is shaped.
    if (cp == 0x200C || cp == 0x200D || is_regional_indicator(cp) || is_emoji_modifier(cp) ||
        is_mark(unicode, cp) || FRIBIDI_IS_RTL(fribidi_get_bidi_type(cp)) ||
        !drawn_letter_by_letter(hb_unicode_script(unicode, cp)))
      return true;
  }
  return false;
}

struct TextShaper::Impl {
  FT_Library library = nullptr;
  std::vector<ShapingFont> fonts;  // the text chain, in order
  std::optional<ColourEmojiFont> emoji;
  // Wraps the face owned by `emoji`; null whenever `emoji` is empty.
  hb_font_t* emoji_font = nullptr;

  // Users go before what they use: the HarfBuzz fonts hold references to the faces, and the faces
  // belong to the library. `emoji` is destroyed after this body, when emoji_font has already let
  // go of its face.
  ~Impl() {
    if (emoji_font) hb_font_destroy(emoji_font);
    for (auto& f : fonts) {
      hb_font_destroy(f.font);
      FT_Done_Face(f.face);
    }
    if (library) FT_Done_FreeType(library);
  }

  // The first font takes `size` as the atlas does (ascent plus descent); the others take the
  // first one's em, so letters of other scripts stand as tall as its own, whatever their
  // fonts' line spacing.
  void set_sizes(float size) {
    // All fonts are resized together, so the first one's size speaks for the whole chain.
    if (fonts.empty() || fonts[0].size == size) return;
    // FreeType takes 26.6 fixed point, so 32 pixels are passed as 2048. A width of 0 means the
    // same scale as the height.
    FT_Size_RequestRec request{FT_SIZE_REQUEST_TYPE_REAL_DIM, 0, FT_Long(size * 64), 0, 0};
    FT_Request_Size(fonts[0].face, &request);
    // Read after the request, since the em that gives this line height is known only then.
    const FT_UInt em = fonts[0].face->size->metrics.y_ppem;
    for (std::size_t i = 1; i < fonts.size(); ++i) FT_Set_Pixel_Sizes(fonts[i].face, 0, em);
    for (auto& f : fonts) {
      // HarfBuzz keeps the scale it took from the face; without this call, advances would still be
      // those of the old size.
      hb_ft_font_changed(f.font);
      f.size = size;
    }
  }

  // The font for each code point: -1 the emoji font, otherwise an index into `fonts`.
  std::vector<int> fonts_for(const std::vector<char32_t>& text) {
    hb_unicode_funcs_t* unicode = hb_unicode_funcs_get_default();
    // Index 0 is also the answer for a character that no font has, which then shows as the first
    // font's missing-glyph shape.
    std::vector<int> out(text.size(), 0);
    for (std::size_t i = 0; i < text.size(); ++i) {
      char32_t cp = text[i];
      // Keeping a sequence in one font keeps it in one run, which shaping needs to combine it. In
      // woman, U+200D, girl, the joiner copies -1 from the woman and the girl gets -1 by herself.
      if (i > 0 && (follows_previous(unicode, cp) || (cp == 0x200D && out[i - 1] == -1))) {
        out[i] = out[i - 1];
        continue;
      }
      // Tried before the text chain, so an emoji gets its colour form even if a text font has it
      // too. One that the emoji font lacks falls through to the chain.
      if (emoji && (is_colour_emoji(cp) || is_regional_indicator(cp)) &&
          FT_Get_Char_Index(emoji->face(), cp) != 0) {
        out[i] = -1;
        continue;
      }
      for (std::size_t f = 0; f < fonts.size(); ++f) {
        if (FT_Get_Char_Index(fonts[f].face, cp) != 0) {
          out[i] = int(f);
          break;
        }
      }
    }
    return out;
  }
};

TextShaper::TextShaper(const FontFiles& files) : impl_(std::make_unique<Impl>()) {
  // With no library the chain stays empty, and render returns a transparent picture one pixel
  // wide.
  if (FT_Init_FreeType(&impl_->library) != 0) return;
  std::vector<std::string> chain = {files.text};
  chain.insert(chain.end(), files.fallbacks.begin(), files.fallbacks.end());
  chain.push_back(files.symbols);
  for (const auto& file : chain) {
    FT_Face face = nullptr;
    // Skipped files leave no hole: indexes count opened fonts, and if the text font fails, the
    // next one opened sets the size for the rest.
    if (file.empty() || FT_New_Face(impl_->library, file.c_str(), 0, &face) != 0) continue;
    // Size 0 differs from any real size, so the first render sets the sizes.
    impl_->fonts.push_back({face, hb_ft_font_create_referenced(face), 0});
  }
  if (!files.emoji.empty()) impl_->emoji = ColourEmojiFont::open(files.emoji);
  if (impl_->emoji) impl_->emoji_font = hb_ft_font_create_referenced(impl_->emoji->face());
}

TextShaper::~TextShaper() = default;

Picture TextShaper::render(std::string_view utf8, float size, Rgba colour) {
  Impl& m = *impl_;
  std::vector<char32_t> text = code_points(utf8);
  // Cut before `length` is taken, because the arrays below are sized from the text.
  if (text.size() > max_shaped_code_points) text.resize(max_shaped_code_points);
  const int length = int(text.size());
  m.set_sizes(size);
  // Valid only after set_sizes. The ascender is in 1/64 pixel.
  const float ascent =
      m.fonts.empty() ? size : std::ceil(float(m.fonts[0].face->size->metrics.ascender) / 64);
  // Together the picture and its gap take about one text height: at size 50, 46 pixels and 4.
  const int emoji_pixels = int(std::lround(size * 0.92f));
  const float emoji_gap = std::round(size * 0.08f);

  // Reading order: embedding levels, then the visual position of every character on the line.
  std::vector<FriBidiChar> chars(text.begin(), text.end());
  std::vector<FriBidiCharType> types(text.size());
  std::vector<FriBidiBracketType> brackets(text.size());
  std::vector<FriBidiLevel> levels(text.size());
  std::vector<FriBidiStrIndex> visual(text.size());
  fribidi_get_bidi_types(chars.data(), length, types.data());
  fribidi_get_bracket_types(chars.data(), length, types.data(), brackets.data());
  // Neutral on entry, so FriBidi finds the direction from the text's first strong character and
  // writes it back for the reordering below.
  FriBidiParType direction = FRIBIDI_PAR_ON;
  if (length > 0 && fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), length,
                                                        &direction, levels.data()) == 0) {
    std::ranges::fill(levels, 0);
  }
  // FriBidi permutes this map in place, so it has to start as the identity.
  for (int i = 0; i < length; ++i) visual[i] = i;
  if (length > 0 && fribidi_reorder_line(0, types.data(), length, 0, direction, levels.data(),
                                         nullptr, visual.data()) == 0) {
    // Left in logical order, left to right.
    std::ranges::fill(levels, 0);
    for (int i = 0; i < length; ++i) visual[i] = i;
  }
  std::vector<int> position(text.size());  // visual position of each logical character
  // `visual` leads from screen place to character, and this is its inverse. For two Latin letters
  // followed by three Hebrew ones both hold 0, 1, 4, 3, 2.
  for (int v = 0; v < length; ++v) position[visual[v]] = v;

  // Runs of one level and one font, in logical order, then placed in visual order.
  std::vector<int> font_of = m.fonts_for(text);
  // `start` and `end` are logical, with `end` exclusive; `first_visual` is the run's leftmost
  // place on the line.
  struct Run {
    int start = 0, end = 0, font = 0, first_visual = 0;
    bool rtl = false;
  };
  std::vector<Run> runs;
  for (int i = 0; i < length; ++i) {
    // The check for no runs comes first because it covers `i` of 0, where `i - 1` would be out of
    // range. Odd levels read right to left.
    if (runs.empty() || levels[i] != levels[i - 1] || font_of[i] != font_of[i - 1]) {
      runs.push_back({i, i, font_of[i], position[i], (levels[i] & 1) != 0});
    }
    runs.back().end = i + 1;
    runs.back().first_visual = std::min(runs.back().first_visual, position[i]);
  }
  // From here on the runs go left to right on screen, so the pen only has to move on from one to
  // the next.
  std::ranges::sort(runs, {}, &Run::first_visual);

  // Shape each run with the whole text as context, so letters join across font changes.
  struct Placed {
    int font;
    hb_codepoint_t glyph;
    float x, y;
    std::optional<Picture> emoji;
  };
  std::vector<Placed> placed;
  float pen = 0;
  hb_buffer_t* buffer = hb_buffer_create();
  for (const Run& run : runs) {
    hb_font_t* font = run.font < 0      ? m.emoji_font
                      : m.fonts.empty() ? nullptr
                                        : m.fonts[run.font].font;
    if (font == nullptr) continue;
    hb_buffer_clear_contents(buffer);
    hb_buffer_add_utf32(buffer, chars.data(), length, unsigned(run.start), run.end - run.start);
    // Set before the guess below, which fills in just the properties still unset, and so finds the
    // script and keeps this direction. HarfBuzz returns right-to-left glyphs already in
    // left-to-right drawing order.
    hb_buffer_set_direction(buffer, run.rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(font, buffer, nullptr, 0);
    unsigned count = 0;
    hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
    hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
    for (unsigned g = 0; g < count; ++g) {
      if (run.font < 0) {
        // Emoji are drawn as the atlas draws them: a picture as tall as the text, a small gap.
        if (pos[g].x_advance == 0) continue;
        auto pic = m.emoji->render_glyph(info[g].codepoint, emoji_pixels);
        if (!pic) continue;
        // Taken from the picture's width, not the font's advance, and before the picture is moved
        // away. Half the gap goes on either side.
        float advance = float(pic->width) + emoji_gap;
        placed.push_back({-1, 0, pen + emoji_gap / 2, 0, std::move(pic)});
        pen += advance;
        continue;
      }
      // Positions are in 1/64 pixel. HarfBuzz counts y upwards and the canvas downwards, hence the
      // minus sign.
      placed.push_back({run.font, info[g].codepoint, pen + float(pos[g].x_offset) / 64,
                        -float(pos[g].y_offset) / 64, std::nullopt});
      pen += float(pos[g].x_advance) / 64;
    }
  }
  hb_buffer_destroy(buffer);

  Picture canvas;
  // An empty text leaves the pen at 0 and still gets one column, so the picture is never without
  // pixels.
  canvas.width = std::clamp(int(std::ceil(pen)), 1, max_shaped_width);
  canvas.height = std::max(1, int(std::lround(size)));
  canvas.rgba.assign(std::size_t(canvas.width) * canvas.height * 4, 0);
  for (const Placed& p : placed) {
    if (p.emoji) {
      // Emoji are centred in the line instead of standing on the baseline: 46 pixels in a size of
      // 50 start at row 2.
      put_picture(canvas, *p.emoji, int(std::lround(p.x)),
                  int(std::lround((size - float(p.emoji->height)) / 2)));
      continue;
    }
    FT_Face face = m.fonts[p.font].face;
    // A glyph that fails to load is left out and keeps its space. Other pixel modes are skipped
    // because put_grey reads one byte of coverage per pixel.
    if (FT_Load_Glyph(face, p.glyph, FT_LOAD_TARGET_LIGHT) != 0 ||
        FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0 ||
        face->glyph->bitmap.pixel_mode != FT_PIXEL_MODE_GRAY)
      continue;
    // bitmap_top counts up from the baseline: with an ascent of 40 and a top of 30, the glyph
    // starts at row 10. The bitmap is used at once, since the next load overwrites the face's
    // glyph slot.
    put_grey(canvas, face->glyph->bitmap, int(std::lround(p.x)) + face->glyph->bitmap_left,
             int(std::lround(ascent + p.y)) - face->glyph->bitmap_top, colour);
  }
  return canvas;
}

}  // namespace tovaro::overlay::ui
