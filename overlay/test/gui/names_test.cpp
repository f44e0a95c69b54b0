// Names and titles of any script on a real window under Xvfb: none is drawn as the
// replacement glyph, the faces sit on their tiles, and a flood of new characters keeps the
// atlas within its limits while frames keep coming.

#include <gtest/gtest.h>

#include <stb_image.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "parties.hpp"
#include "tovaro/overlay/app.hpp"
#include "ui/faces.hpp"
#include "ui/fonts.hpp"
#include "ui/frame_loop.hpp"
#include "ui/glyphs.hpp"
#include "ui/panel.hpp"
#include "ui/theme.hpp"
#include "ui/window.hpp"

namespace tovaro::overlay::ui {
namespace {

using namespace std::chrono_literals;

std::filesystem::path screenshot_dir() {
  const char* dir = std::getenv("TOVARO_SCREENSHOT_DIR");
  return dir != nullptr && *dir != '\0' ? dir : TOVARO_SCREENSHOT_DIR_DEFAULT;
}

// An RGB picture read back from a PNG file.
struct Picture {
  int w = 0, h = 0;
  std::vector<unsigned char> rgb;
  const unsigned char* at(int x, int y) const { return rgb.data() + (std::size_t(y) * w + x) * 3; }
  bool lit(int x, int y) const {  // bright enough to be text on the dark panel
    const unsigned char* p = at(x, y);
    return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2] > 128;
  }
};

Picture load(const std::filesystem::path& png) {
  Picture pic;
  int n = 0;
  unsigned char* data = stbi_load(png.c_str(), &pic.w, &pic.h, &n, 3);
  if (data == nullptr) {
    ADD_FAILURE() << "cannot read " << png;
    return pic;
  }
  pic.rgb.assign(data, data + std::size_t(pic.w) * pic.h * 3);
  stbi_image_free(data);
  return pic;
}

// The lit pixels of a glyph, cut to their bounding box.
struct Mask {
  int w = 0, h = 0;
  std::vector<bool> on;
  int count = 0;
};

Mask cut(const Picture& pic) {
  int x0 = pic.w, y0 = pic.h, x1 = -1, y1 = -1;
  for (int y = 0; y < pic.h; ++y)
    for (int x = 0; x < pic.w; ++x)
      if (pic.lit(x, y))
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
  Mask m;
  if (x1 < 0) return m;
  m.w = x1 - x0 + 1;
  m.h = y1 - y0 + 1;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      m.on.push_back(pic.lit(x, y));
      m.count += pic.lit(x, y);
    }
  return m;
}

// Whether `glyph` appears anywhere in `pic`, allowing for the few edge pixels that
// anti-aliasing at another sub-pixel position turns on or off.
bool contains(const Picture& pic, const Mask& glyph) {
  int allowed = glyph.count / 8;
  int first = 0;
  while (!glyph.on[first]) ++first;
  int fx = first % glyph.w, fy = first / glyph.w;
  for (int y = 0; y + glyph.h <= pic.h; ++y) {
    for (int x = 0; x + glyph.w <= pic.w; ++x) {
      if (!pic.lit(x + fx, y + fy)) continue;
      int wrong = 0;
      for (int i = 0; i < glyph.w * glyph.h && wrong <= allowed; ++i)
        wrong += glyph.on[i] != pic.lit(x + i % glyph.w, y + i / glyph.w);
      if (wrong <= allowed) return true;
    }
  }
  return false;
}

// A face with its top-left quarter in magenta, the rest transparent.
std::string quarter_face() {
  std::string px;
  for (int cell = 0; cell < 256; ++cell) {
    if (cell > 0) px += ",";
    px += (cell / 16 < 8 && cell % 16 < 8) ? R"(\"#ff00ff\")" : "null";
  }
  return R"({\"v\":1,\"w\":16,\"h\":16,\"px\":[)" + px + "]}";
}

constexpr std::string_view forty = "Bartholomew Maximilian Featherstonehaugh";

struct Guest {
  std::string name;
  std::string color;
  std::string avatar;  // JSON text of the string, escaped; empty for none
};

std::string party_json(const std::vector<Guest>& guests, std::string_view title) {
  std::string players, seats;
  for (std::size_t i = 0; i < guests.size(); ++i) {
    char id[48];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012zu", i + 1);
    if (i > 0) players += ",", seats += ",";
    players += R"({"id":")" + std::string(id) + R"(","name":")" + guests[i].name +
               R"(","color":")" + guests[i].color + "\"";
    if (!guests[i].avatar.empty()) players += R"(,"avatar":")" + guests[i].avatar + "\"";
    players += "}";
    seats += R"({"index":)" + std::to_string(i) + R"(,"occupant":{"kind":"local","player_id":")" +
             id + "\"}}";
  }
  return R"({"players":[)" + players + R"(],"seats":[)" + seats +
         R"(],"playlist":{"entries":[]},"history":[],"vote":{"open":false,"positions":[]},)"
         R"("library":[{"id":"jumpy","title":"Jumpy"},{"id":"llamas","title":")" +
         std::string(title) + R"("}],"connected_games":["jumpy","llamas"]})";
}

class NamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = Window::create({.texts = panel_texts()});
    ASSERT_TRUE(made) << made.error();
    window = std::move(*made);
    app = std::make_unique<OverlayApp>(std::move(channels.event_receiver),
                                       std::move(channels.command_sender),
                                       OverlayApp::Parts{nullptr, nullptr, false});
    loop.emplace(*window, *app);
    channels.event_sender.send(Connected{});
    app->show_overlay();
    // Until the window covers the 1920 × 1080 screen and the fonts are built for it.
    for (int i = 0; i < 200 && window->fonts().built_for_height != 1080; ++i) frames(1);
    ASSERT_EQ(window->fonts().built_for_height, 1080);
  }
  void TearDown() override {
    loop.reset();
    app.reset();
    window.reset();
  }

  void frames(int n) {
    for (int i = 0; i < n; ++i) loop->run_frame();
  }
  void give(std::string_view json) {
    channels.event_sender.send(
        Snapshot{std::make_unique<protocol::PartySnapshot>(decode_party(json))});
  }
  Picture screenshot(const std::string& name, const std::function<void(Painter&)>& panel = {}) {
    auto path = screenshot_dir() / name;
    window->request_screenshot(path);
    if (panel) {
      window->finish(true, false, panel);
    } else {
      frames(1);
    }
    auto result = window->take_screenshot_result();
    EXPECT_TRUE(result && *result);
    return load(path);
  }

  Channels channels = make_channels();
  std::unique_ptr<Window> window;
  std::unique_ptr<OverlayApp> app;
  std::optional<FrameLoop> loop;
};

TEST_F(NamesTest, EveryNameAndTitleRendersAndFacesSitOnTheirTiles) {
  Mask replacement =
      cut(screenshot("replacement-glyph.png", [](Painter& p) { p.label("\uFFFD", Tone::plain); }));
  ASSERT_GT(replacement.count, 20);

  std::vector<Guest> guests = {
      {"Zoë 🦊", "#ffaa00", "{broken"},  // a face that does not decode: the tile and "Z"
      {"小明", "#00c8ff", quarter_face()},
      {"👩‍👩‍👧", "#7ddf64", ""},
      {"🇫🇷 Ana", "#c792ea", ""},
      {std::string(forty), "#ff5555", ""},
      {"דנה", "#ffffff", ""},
      {"𝓩𝓸𝓮", "#55ffff", ""},  // letters above U+FFFF that are no emoji
  };
  struct Case {
    std::string png;
    std::vector<Guest> guests;
    bool replaced;
  };
  std::vector<Guest> unknown = guests;
  unknown[2].name = "\U0010FFFD";  // a character no font has: the check does see the glyph
  for (const Case& c : {Case{"names-and-faces.png", guests, false},
                        Case{"names-unknown-character.png", unknown, true}}) {
    give(party_json(c.guests, "Space Llamas 🦙🚀"));
    frames(3);
    Picture shot = screenshot(c.png);
    EXPECT_EQ(contains(shot, replacement), c.replaced) << c.png;
  }

  // 小明's tile: at the left margin, the magenta quarter of the face over the tile's colour.
  Picture shot = load(screenshot_dir() / "names-and-faces.png");
  int x0 = shot.w, y0 = shot.h, x1 = -1, y1 = -1;
  for (int y = 0; y < shot.h; ++y)
    for (int x = 0; x < shot.w / 2; ++x) {
      const unsigned char* p = shot.at(x, y);
      if (p[0] > 240 && p[1] < 20 && p[2] > 240)
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
  ASSERT_GE(x1, 0) << "no face drawn";
  int half = int(face_tile_size(body_size(1080))) / 2;
  EXPECT_EQ(x0, int(1920 * title_safe_margin));
  EXPECT_EQ(x1 - x0 + 1, half);
  EXPECT_EQ(y1 - y0 + 1, half);
  for (auto [x, y] : {std::pair{x1 + 4, y0 + 4}, std::pair{x0 + 4, y1 + 4}}) {
    const unsigned char* p = shot.at(x, y);
    EXPECT_TRUE(p[0] < 20 && p[1] > 180 && p[2] > 240)
        << int(p[0]) << "," << int(p[1]) << "," << int(p[2]);
  }

  // One texture for the one face that decodes, made once; a new face makes one more.
  frames(10);
  EXPECT_EQ(window->face_textures_made(), 1u);
  guests[2].avatar = quarter_face();
  guests[1].avatar = R"([\"#ff0000\"])";
  give(party_json(guests, "Space Llamas 🦙🚀"));
  frames(5);
  EXPECT_EQ(window->face_textures_made(), 2u);  // 小明's new face; 👩's is one already made
  EXPECT_EQ(window->face_textures_held(), 2u);
}

bool operator==(const Mask& a, const Mask& b) {
  return a.w == b.w && a.h == b.h && a.on == b.on;
}

TEST_F(NamesTest, NamesAreDrawnAsTheirScriptIsWritten) {
  struct Case {
    const char* png;
    std::string name;
    std::string other;
    bool same;  // whether the two are drawn alike
  };
  const Case cases[] = {
      // Joined Arabic letters against the same letters with every join broken.
      {"shaped-arabic", "دانة", "د\u200Cا\u200Cن\u200Cة", false},
      // Hebrew read right to left: its letters in the order drawn, forced left to right.
      {"shaped-hebrew", "דנה", "\u202Dהנד\u202C", true},
      {"shaped-hebrew-reversed", "דנה", "הנד", false},
      {"shaped-flag", "🇫🇷 Ana", "🇯🇵 Ana", false},
      {"shaped-flag-letters", "🇫🇷 Ana", "F R Ana", false},
      {"shaped-family", "👩\u200D👩\u200D👧", "👩👩👧", false},
  };
  std::map<std::string, std::pair<Mask, Mask>> drawn;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.png);
    Mask name = cut(
        screenshot(std::string(c.png) + ".png", [&](Painter& p) { p.label(c.name, Tone::plain); }));
    // A shaped label is placed like any other part, at least as wide as what it shows.
    ASSERT_EQ(window->panel_parts().size(), 1u);
    PlacedPart label = window->panel_parts()[0];
    EXPECT_EQ(label.what, "label");
    EXPECT_GE(label.right - label.left, float(name.w));
    Mask other = cut(screenshot(std::string(c.png) + "-other.png",
                                [&](Painter& p) { p.label(c.other, Tone::plain); }));
    ASSERT_GT(name.count, 20) << "nothing drawn";
    EXPECT_EQ(name == other, c.same);
    drawn[c.png] = {name, other};
  }
  // One picture of the family, narrower than three people side by side.
  auto& [family, three] = drawn["shaped-family"];
  EXPECT_LT(family.w * 2, three.w);

  // Every name of a party, shaped where it needs it; pictures are freed once not drawn.
  give(party_json({{"دانة", "#ffaa00", ""},
                   {"דנה", "#00c8ff", ""},
                   {"🇫🇷 Ana", "#7ddf64", ""},
                   {"👩\u200D👩\u200D👧", "#c792ea", ""},
                   {"สมชาย", "#ff5555", ""},
                   {"अनीता", "#55ffff", ""},
                   {"Zoe\u0308", "#ffffff", ""}},
                  "ゲーム"));
  frames(3);
  screenshot("names-shaped.png");
  EXPECT_EQ(window->shaped_textures_held(), 7u);
  give(party_json({{"Ana", "#ffaa00", ""}}, "Jumpy"));
  frames(3);
  EXPECT_EQ(window->shaped_textures_held(), 0u);
}

// The box around the shelf's selected row: the pixels of its fill.
struct Box {
  int x0 = 1 << 20, y0 = 1 << 20, x1 = -1, y1 = -1;
  int height() const { return y1 - y0 + 1; }
};
Box selection_box(const Picture& pic) {
  Box box;
  auto fill = [](float c) { return int(std::lround(c * 255)); };
  for (int y = 0; y < pic.h; ++y)
    for (int x = 0; x < pic.w; ++x) {
      const unsigned char* p = pic.at(x, y);
      if (std::abs(p[0] - fill(selection_fill.x)) <= 2 &&
          std::abs(p[1] - fill(selection_fill.y)) <= 2 &&
          std::abs(p[2] - fill(selection_fill.z)) <= 2)
        box = {std::min(box.x0, x), std::min(box.y0, y), std::max(box.x1, x), std::max(box.y1, y)};
    }
  return box;
}

TEST_F(NamesTest, ALongShelfShowsWholeRowsAndScrollsToTheSelection) {
  auto party = decode_party(full_party_json);  // the vote is open: its row comes after the shelf
  for (int i = 0; i < 16; ++i) {
    std::string id = "game-" + std::to_string(i);
    party.library.push_back(
        {.id = protocol::GameId(id), .title = "Game number " + std::to_string(i)});
  }
  channels.event_sender.send(Snapshot{std::make_unique<protocol::PartySnapshot>(party)});
  frames(3);
  Box top = selection_box(screenshot("shelf-with-selection.png"));
  ASSERT_GE(top.y1, 0) << "no selected row drawn";

  app->set_shelf_cursor(party.library.size() - 2);
  frames(3);
  Picture shot = screenshot("shelf-scrolled.png");
  Box scrolled = selection_box(shot);
  ASSERT_GE(scrolled.y1, 0) << "the selected row was not scrolled into view";
  EXPECT_EQ(scrolled.height(), top.height()) << "the selected row is cut";
  // The vote row stays on the screen, inside the bottom margin.
  EXPECT_LT(scrolled.y1, int(1080 * (1 - title_safe_margin)));
}

TEST_F(NamesTest, AFloodOfNewCharactersKeepsTheAtlasWithinItsLimits) {
  std::size_t builds_before = window->atlas_stats().builds;
  std::uint64_t presented_before = window->presented();
  constexpr int snapshots = 120;
  auto deadline = std::chrono::steady_clock::now() + 120s;
  int done = 0;
  for (; done < snapshots && std::chrono::steady_clock::now() < deadline; ++done) {
    // Every snapshot brings 60 Han characters and 4 emoji no snapshot before it had: 7,200
    // and 480 in all.
    std::vector<Guest> guests;
    for (int g = 0; g < 4; ++g) {
      std::string name;
      for (int k = 0; k < 15; ++k)
        append_utf8(name, char32_t(0x4E00 + (done * 60 + g * 15 + k) % 20000));
      append_utf8(name, char32_t(0x1F300 + (done * 4 + g) % 700));
      guests.push_back({name, "#336699", ""});
    }
    give(party_json(guests, "Flood"));
    frames(1);
  }
  EXPECT_EQ(done, snapshots) << "frames stopped coming";
  EXPECT_EQ(window->presented() - presented_before, std::uint64_t(snapshots));
  AtlasStats stats = window->atlas_stats();
  EXPECT_LE(stats.builds - builds_before, atlas_builds_per_minute);
  EXPECT_LE(stats.width, 4096);
  EXPECT_LE(stats.height, 4096);

  // One party past the limits: the plan is cut there, the rest is drawn as U+FFFD.
  std::string huge;
  for (char32_t cp = 0xAC00; cp < 0xAC00 + 3000; ++cp) append_utf8(huge, cp);
  give(party_json({{huge, "#336699", ""}}, "Flood"));
  frames(2);
  stats = window->atlas_stats();
  EXPECT_EQ(stats.left_out, 3000 - AtlasLimits{}.text);
  EXPECT_LE(stats.plan.party.text.size(), AtlasLimits{}.text);
}

}  // namespace
}  // namespace tovaro::overlay::ui
