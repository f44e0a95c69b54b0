// Every character the panel draws has a glyph, and colour emoji reach the 16-bit atlas.

#include <gtest/gtest.h>

#include <imgui.h>

#include "parties.hpp"
#include "ui/fonts.hpp"
#include "ui/glyphs.hpp"
#include "ui/panel.hpp"

namespace tovaro::overlay::ui {
namespace {

TEST(GlyphsTest, EmojiAboveTheBasicPlaneGetPrivateSlotsAndPresentationMarksGo) {
  EmojiSlots slots;
  EXPECT_EQ(slots.add(U'🟢'), 0xE000u);
  EXPECT_EQ(slots.add(U'🔴'), 0xE001u);
  EXPECT_EQ(slots.add(U'🟢'), 0xE000u);
  EXPECT_EQ(slots.add(U'✨'), U'✨');  // in the basic plane: keeps its code point

  struct Case {
    std::string_view text;
    std::string_view atlas_text;
  };
  for (const Case& c : {
           Case{"🟢 connected", "\uE000 connected"},
           Case{"✨ UP NEXT", "✨ UP NEXT"},
           Case{"⏭\uFE0F  Next", "⏭  Next"},
           Case{"Zoë 🦆", "Zoë \uFFFD"},   // an emoji without a slot
           Case{"bad \xFF byte", "bad \uFFFD byte"},
           Case{"", ""},
       }) {
    EXPECT_EQ(slots.to_atlas_text(c.text), c.atlas_text) << c.text;
  }
}

TEST(GlyphsTest, GlyphSetSplitsTextFromColourEmoji) {
  GlyphSet set = glyphs_of({"🎮 a", "✨▶a", "🤖\uFE0F"});
  EXPECT_EQ(set.text, (std::vector<char32_t>{U' ', U'a', U'▶'}));
  EXPECT_EQ(set.colour, (std::vector<char32_t>{U'✨', U'🎮', U'🤖'}));
}

class FontsTest : public ::testing::Test {
 protected:
  void SetUp() override { ImGui::CreateContext(); }
  void TearDown() override { ImGui::DestroyContext(); }
};

TEST_F(FontsTest, EveryPanelCharacterHasAGlyphInBothFonts) {
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  std::vector<std::string_view> texts = panel_texts();
  texts.push_back(full_party_json);  // names and titles from the party
  Fonts fonts = build_fonts(atlas, system_font_files(), panel_texts(), 800);
  EXPECT_TRUE(fonts.problems.empty()) << fonts.problems.front();
  ASSERT_NE(fonts.body, nullptr);
  ASSERT_NE(fonts.heading, nullptr);
  EXPECT_EQ(fonts.body->FontSize, 30.0f);
  EXPECT_EQ(fonts.heading->FontSize, 40.0f);

  for (std::string_view text : texts) {
    for (char32_t cp : code_points(fonts.emoji.to_atlas_text(text))) {
      if (cp == U'\n') continue;
      for (ImFont* font : {fonts.body, fonts.heading}) {
        const ImFontGlyph* glyph = font->FindGlyphNoFallback(ImWchar(cp));
        ASSERT_NE(glyph, nullptr) << "U+" << std::hex << unsigned(cp) << " in " << text;
        bool in_slot = cp >= 0xE000 && cp <= 0xF8FF;
        if (in_slot) {
          EXPECT_TRUE(glyph->Colored) << "U+" << std::hex << unsigned(cp);
        }
      }
    }
  }
  // Seven emoji above the basic plane in the panel's texts, and ✨ in colour too.
  EXPECT_EQ(fonts.emoji.entries().size(), 8u);
  EXPECT_TRUE(fonts.body->FindGlyphNoFallback(ImWchar(U'✨'))->Colored);
}

TEST_F(FontsTest, SizesFollowTheWindowHeight) {
  EXPECT_EQ(body_size(800), 30.0f);
  EXPECT_EQ(heading_size(800), 40.0f);
  EXPECT_EQ(body_size(1080), 41.0f);
  EXPECT_EQ(heading_size(1080), 54.0f);
}

TEST_F(FontsTest, MissingFilesAreReportedAndTheFontsStillWork) {
  Fonts fonts = build_fonts(*ImGui::GetIO().Fonts, {"/nonexistent/a.ttf", "", "/nonexistent/c.ttf"},
                            panel_texts(), 800);
  EXPECT_EQ(fonts.problems.size(), 3u);
  ASSERT_NE(fonts.body, nullptr);
  EXPECT_NE(fonts.body->FindGlyph(ImWchar('A')), nullptr);
}

}  // namespace
}  // namespace tovaro::overlay::ui
