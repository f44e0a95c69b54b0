// Every character the panel draws has a glyph, and colour emoji reach the 16-bit atlas.

#include <gtest/gtest.h>

#include <imgui.h>

#include <chrono>
#include <string>

#include "parties.hpp"
#include "tovaro/protocol/types.hpp"
#include "ui/fonts.hpp"
#include "ui/glyphs.hpp"
#include "ui/panel.hpp"
#include "ui/shaped_text.hpp"

namespace tovaro::overlay::ui {
namespace {

// Follows text on its way to the font atlas. plan_glyphs chooses the characters within the limits,
// build_fonts loads them, and to_atlas_text rewrites a string so that emoji beyond 16 bits use the
// private slots the fonts were built with. Texts that one glyph per character would draw wrongly
// are picked out by needs_shaping. The GlyphsTest cases need no ImGui; the FontsTest cases build
// real atlases from the system's fonts.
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
  // These use the slots given above, so 🟢 becomes U+E000. An emoji never added and a byte that is
  // not UTF-8 both become U+FFFD, and the presentation mark U+FE0F disappears.
  for (const Case& c : {
           Case{"🟢 connected", "\uE000 connected"},
           Case{"✨ UP NEXT", "✨ UP NEXT"},
           Case{"⏭\uFE0F  Next", "⏭  Next"},
           Case{"Zoë 🦆", "Zoë \uFFFD"},  // an emoji without a slot
           Case{"bad \xFF byte", "bad \uFFFD byte"},
           Case{"", ""},
       }) {
    EXPECT_EQ(slots.to_atlas_text(c.text), c.atlas_text) << c.text;
  }
}

TEST(GlyphsTest, GlyphSetSplitsTextFromColourEmoji) {
  // Both lists are sorted by code point and hold a character once, though "a" occurs twice. ▶
  // without a presentation mark counts as text.
  GlyphSet set = glyphs_of({"🎮 a", "✨▶a", "🤖\uFE0F"});
  EXPECT_EQ(set.text, (std::vector<char32_t>{U' ', U'a', U'▶'}));
  EXPECT_EQ(set.colour, (std::vector<char32_t>{U'✨', U'🎮', U'🤖'}));
}

TEST(GlyphsTest, AnEmojiSequenceThatCannotBeComposedKeepsItsFirstEmoji) {
  struct Case {
    std::string_view text;
    std::u32string visible;
  };
  // A joined family or a skin tone leaves the first emoji, a flag leaves the first letter of its
  // pair, and two flags in a row leave one letter each.
  for (const Case& c : {
           Case{"👩‍👩‍👧", U"👩"},
           Case{"🇫🇷 Ana", U"🇫 Ana"},
           Case{"🇫🇷🇩🇪", U"🇫🇩"},
           Case{"👍🏽 ok", U"👍 ok"},
           Case{"🏴󠁧󠁢󠁳󠁣󠁴󠁿!", U"🏴!"},
           Case{"❤️‍🔥",
                U"❤"},            // a text-default heart made an emoji: the joiner still goes
           Case{"a‍b", U"ab"},  // a joiner between letters joins nothing away
           Case{"小明 Zoë", U"小明 Zoë"},
       }) {
    std::vector<char32_t> got = visible_code_points(c.text);
    EXPECT_EQ(std::u32string(got.begin(), got.end()), c.visible) << c.text;
  }
}

TEST(GlyphsTest, PlanTakesThePartysCharactersUpToTheLimitsInTheirOrder) {
  // 小, 明 and 张 fill the three text places in the order they are met, but the list is sorted by
  // code point. The second 明 costs nothing. 🦊 takes the only colour place.
  GlyphPlan plan =
      plan_glyphs({"🟢 Tovaro"}, {"小明", "Zoë 🦊", "张三🐱", "🟢 明"}, {.text = 3, .colour = 1});
  EXPECT_EQ(plan.fixed.colour, (std::vector<char32_t>{U'🟢'}));
  // Common ranges ("Zoë ") and what the fixed texts hold (🟢) take no room.
  EXPECT_EQ(plan.party.text, (std::vector<char32_t>{U'小', U'张', U'明'}));
  EXPECT_EQ(plan.party.colour, (std::vector<char32_t>{U'🦊'}));
  EXPECT_EQ(plan.left_out, 2u);  // 三 and 🐱

  GlyphPlan smaller = plan_glyphs({"🟢 Tovaro"}, {"明 Ana 🦊"}, {});
  // holds asks whether the first plan has all the second needs. The larger plan has 明 and 🦊; the
  // smaller lacks 小 and 张, and neither has ش. Greek and Cyrillic are common ranges, so they are
  // held without being planned.
  EXPECT_TRUE(holds(plan, smaller));
  EXPECT_FALSE(holds(smaller, plan));
  EXPECT_FALSE(holds(plan, plan_glyphs({"🟢 Tovaro"}, {"明 ش"}, {})));
  EXPECT_TRUE(holds(plan, plan_glyphs({"🟢 Tovaro"}, {"Ωmega Ж"}, {})));
}

TEST(GlyphsTest, OnlyTextsTheAtlasWouldDrawWronglyAreShaped) {
  struct Case {
    const char* text;
    bool shaped;
  };
  // Scripts drawn as one glyph per character stay with the atlas. Right-to-left, Thai and
  // Devanagari text needs shaping, and so do sequences: the ë of "Zoë" is one character, but e
  // followed by U+0308 is two.
  const Case cases[] = {
      {"Falcon", false},
      {"Zoë 🦊", false},
      {"Ёжик", false},
      {"小明", false},
      {"김민준", false},
      {"𝓩𝓸𝓮", false},
      {"דנה", true},
      {"دانة", true},
      {"สมชาย", true},
      {"अनीता", true},
      {"Zoe\u0308", true},
      {"🇫🇷 Ana", true},
      {"👩\u200D👩\u200D👧", true},
      {"👍\U0001F3FD", true},
  };
  for (const Case& c : cases) EXPECT_EQ(needs_shaping(c.text), c.shaped) << c.text;
  // The panel's own labels keep their atlas drawing.
  for (std::string_view text : panel_texts()) EXPECT_FALSE(needs_shaping(text)) << text;
}

TEST(GlyphsTest, BuildsAreLimitedPerMinute) {
  // Time is passed in, so the test does not wait.
  BuildLimit limit(3);
  auto t0 = BuildLimit::Clock::time_point{} + std::chrono::hours(1);
  EXPECT_TRUE(limit.take(t0));
  EXPECT_TRUE(limit.take(t0 + std::chrono::seconds(1)));
  EXPECT_TRUE(limit.take(t0 + std::chrono::seconds(2)));
  EXPECT_FALSE(limit.take(t0 + std::chrono::seconds(30)));
  // The take at t0 is now a full minute old and frees one place. Those at 1 s and 2 s still count,
  // so with this one the limit of three is reached again. The refused try at 30 s was not counted.
  EXPECT_TRUE(limit.take(t0 + std::chrono::seconds(60)));
  EXPECT_FALSE(limit.take(t0 + std::chrono::seconds(60)));
}

// Gives each test its own ImGui context. The atlas belongs to it, so font pointers from
// build_fonts are valid only until TearDown.
class FontsTest : public ::testing::Test {
 protected:
  void SetUp() override { ImGui::CreateContext(); }
  void TearDown() override { ImGui::DestroyContext(); }
};

TEST_F(FontsTest, EveryPanelAndPartyCharacterHasAGlyph) {
  // The full party with names and titles outside the common ranges: an atlas planned without
  // the party's texts lacks their characters.
  protocol::PartySnapshot party = decode_party(full_party_json);
  party.players[0].name = "小明";
  party.players[1].name = "김민준 🦊";
  party.library[1].title = "Škoda Rally 🏎";
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  Fonts fonts = build_fonts(atlas, system_font_files(),
                            plan_glyphs(panel_texts(), party_texts(party), {}), 800);
  EXPECT_TRUE(fonts.problems.empty()) << fonts.problems.front();
  ASSERT_NE(fonts.body, nullptr);
  ASSERT_NE(fonts.heading, nullptr);
  EXPECT_EQ(fonts.body->FontSize, 30.0f);
  EXPECT_EQ(fonts.heading->FontSize, 40.0f);

  // The panel's own texts in both fonts, the party's in the body font (the heading draws only
  // the panel's). An emoji without a slot would come out as U+FFFD.
  auto check = [&fonts](std::string_view text, std::initializer_list<ImFont*> in) {
    for (char32_t cp : code_points(fonts.emoji.to_atlas_text(text))) {
      EXPECT_NE(cp, 0xFFFDu) << text;
      for (ImFont* font : in) {
        const ImFontGlyph* glyph = font->FindGlyphNoFallback(ImWchar(cp));
        ASSERT_NE(glyph, nullptr) << "U+" << std::hex << unsigned(cp) << " in " << text;
      }
    }
  };
  for (std::string_view text : panel_texts()) check(text, {fonts.body, fonts.heading});
  for (std::string_view text : party_texts(party)) check(text, {fonts.body});
  // Colour emoji keep their colours: the seven of the panel above the basic plane, ✨, and the
  // party's 🦊 and 🏎.
  EXPECT_EQ(fonts.emoji.entries().size(), 10u);
  for (auto [emoji, at] : fonts.emoji.entries())
    EXPECT_TRUE(fonts.body->FindGlyphNoFallback(ImWchar(at))->Colored)
        << "U+" << std::hex << unsigned(emoji);
}

TEST_F(FontsTest, ThePartysScriptsComeFromTheFallbackChain) {
  std::vector<std::string_view> names = {"小明", "Zoë 🦊", "سارة", "דנה", "한국", "🇫🇷 Ana"};
  Fonts fonts = build_fonts(*ImGui::GetIO().Fonts, system_font_files(),
                            plan_glyphs(panel_texts(), names, {}), 1080);
  EXPECT_TRUE(fonts.problems.empty()) << fonts.problems.front();
  for (std::string_view name : names) {
    for (char32_t cp : code_points(fonts.emoji.to_atlas_text(name))) {
      // U+FFFD would mean that an emoji got no slot, and its own glyph would let the next check
      // pass.
      EXPECT_NE(cp, 0xFFFDu) << name;
      EXPECT_NE(fonts.body->FindGlyphNoFallback(ImWchar(cp)), nullptr)
          << "U+" << std::hex << unsigned(cp) << " in " << name;
    }
  }
}

TEST_F(FontsTest, AtTheLimitsA4KAtlasStaysWithin4096Pixels) {
  // The limits' worth of CJK characters and emoji, at the size a 4K TV uses.
  std::string many;
  // More than both limits allow, so the plan must be full and leave some out.
  for (char32_t cp = 0x4E00; cp < 0x4E00 + 2000; ++cp) append_utf8(many, cp);
  for (char32_t cp = 0x1F400; cp < 0x1F400 + 200; ++cp) append_utf8(many, cp);
  GlyphPlan plan = plan_glyphs(panel_texts(), {many}, {});
  EXPECT_EQ(plan.party.text.size(), AtlasLimits{}.text);
  EXPECT_EQ(plan.party.colour.size(), AtlasLimits{}.colour);
  EXPECT_GT(plan.left_out, 0u);
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  build_fonts(atlas, system_font_files(), plan, 2160);
  EXPECT_LE(atlas.TexWidth, 4096);
  EXPECT_LE(atlas.TexHeight, 4096);
}

TEST_F(FontsTest, TheAtlasIsBuiltAgainForANewHeightOrForNewCharactersWithinTheLimit) {
  FontAtlas fonts(panel_texts(), system_font_files());
  auto t0 = BuildLimit::Clock::time_point{} + std::chrono::hours(1);
  EXPECT_TRUE(fonts.build_due(100, t0));
  fonts.build(*ImGui::GetIO().Fonts, 100);
  EXPECT_EQ(fonts.fonts().built_for_height, 100);
  EXPECT_FALSE(fonts.build_due(100, t0));
  fonts.set_party_texts({"Zoë Ωmega"});  // the common ranges hold these
  EXPECT_FALSE(fonts.build_due(100, t0));

  // A party whose names keep bringing characters gets its builds up to the limit each minute;
  // a new height is built for whatever the limit says.
  fonts.set_party_texts({"小明"});
  for (std::size_t i = 0; i < atlas_builds_per_minute; ++i) EXPECT_TRUE(fonts.build_due(100, t0));
  EXPECT_FALSE(fonts.build_due(100, t0 + std::chrono::seconds(59)));
  EXPECT_TRUE(fonts.build_due(120, t0 + std::chrono::seconds(59)));
  EXPECT_TRUE(fonts.build_due(100, t0 + std::chrono::seconds(60)));
  fonts.build(*ImGui::GetIO().Fonts, 100);
  EXPECT_FALSE(fonts.build_due(100, t0 + std::chrono::seconds(60)));
  EXPECT_EQ(fonts.stats(*ImGui::GetIO().Fonts).builds, 2u);
}

TEST_F(FontsTest, SizesFollowTheWindowHeight) {
  // Sizes are whole pixels. The heading is 5% of the height, 40 of 800 and 54 of 1080; the body is
  // a little under 4%.
  EXPECT_EQ(body_size(800), 30.0f);
  EXPECT_EQ(heading_size(800), 40.0f);
  EXPECT_EQ(body_size(1080), 41.0f);
  EXPECT_EQ(heading_size(1080), 54.0f);
}

TEST_F(FontsTest, MissingFilesAreReportedAndTheFontsStillWork) {
  Fonts fonts =
      build_fonts(*ImGui::GetIO().Fonts,
                  {"/nonexistent/a.ttf", {"/nonexistent/b.ttf"}, "", "/nonexistent/c.ttf"},
                  plan_glyphs(panel_texts(), {}, {}), 800);
  EXPECT_EQ(fonts.problems.size(), 4u);
  ASSERT_NE(fonts.body, nullptr);
  // FindGlyph may answer with the fallback glyph, which is enough here: there must be something to
  // draw.
  EXPECT_NE(fonts.body->FindGlyph(ImWchar('A')), nullptr);
}

}  // namespace
}  // namespace tovaro::overlay::ui
