// The guests' faces: avatar strings decoded, tile colours and initials.

#include <gtest/gtest.h>

#include <string>

#include "ui/faces.hpp"

namespace tovaro::overlay::ui {
namespace {

constexpr Rgba red = 0xFF0000FFu;  // #ff0000: R in the lowest byte, opaque
constexpr Rgba white = 0xFFFFFFFFu;

// The px list of a face: `first` cells as given, the rest null.
std::string cells(std::string_view first, int given) {
  std::string out = "[" + std::string(first);
  for (int i = given; i < 256; ++i) out += (i == 0 ? "null" : ",null");
  return out + "]";
}

TEST(FacesTest, AvatarStringsDecodeToSixteenBySixteenCells) {
  struct Case {
    std::string avatar;
    std::optional<std::array<Rgba, 3>> first;  // the first three cells, or no face
  };
  std::string full =
      R"({"v":1,"w":16,"h":16,"px":)" + cells(R"("#ff0000",null,"#FFFFFF")", 3) + "}";
  std::string older = "[\"#0f172a\",\"#ff0000\"";
  for (int i = 2; i < 256; ++i) older += ",\"#ffffff\"";
  older += "]";
  for (const Case& c : {
           Case{full, {{red, 0, white}}},
           Case{older, {{0, red, white}}},  // the older form: #0f172a is transparent
           Case{R"({"v":1,"px":["#ff0000"]})", {{red, 0, 0}}},  // missing cells are transparent
           Case{R"({"v":1,"px":[7,"red","#ff00001",{"a":1}]})", {{0, 0, 0}}},  // not colours
           Case{R"({"v":1.0,"px":["#ff0000"]})", {{red, 0, 0}}},
           Case{R"({"v":2,"px":[],"v":1,"px":["#ff0000"]})", {{red, 0, 0}}},  // the last wins
           Case{R"({"v":2,"w":16,"h":16,"px":[]})", std::nullopt},
           Case{R"({"w":16,"h":16,"px":[]})", std::nullopt},
           Case{R"({"v":1,"px":"#ff0000"})", std::nullopt}, Case{"not json", std::nullopt},
           Case{"", std::nullopt}, Case{"\"#ff0000\"", std::nullopt},
           Case{"[" + std::string(max_avatar_bytes, ' ') + "]", std::nullopt},  // too long
       }) {
    auto face = decode_avatar(c.avatar);
    ASSERT_EQ(face.has_value(), c.first.has_value()) << c.avatar.substr(0, 80);
    if (face) {
      EXPECT_EQ((std::array<Rgba, 3>{(*face)[0], (*face)[1], (*face)[2]}), *c.first)
          << c.avatar.substr(0, 80);
    }
  }
}

TEST(FacesTest, TileColourInkAndInitial) {
  EXPECT_EQ(parse_colour("#ff0000"), red);
  EXPECT_EQ(parse_colour("#00C8ff"), 0xFFFFC800u);
  for (std::string_view bad : {"", "#fff", "ff0000", "#ff00zz", "#ff0000 ", "#-10000"})
    EXPECT_EQ(parse_colour(bad), std::nullopt) << bad;
  EXPECT_EQ(tile_colour(std::string("#ff0000")), red);
  EXPECT_EQ(tile_colour(std::string("blue")), tile_colour(std::nullopt));

  EXPECT_EQ(ink_on(white), 0xFF111111u);
  EXPECT_EQ(ink_on(0xFF400000u), white);

  struct Case {
    std::string_view name, initial;
  };
  for (const Case& c :
       {Case{"ana", "A"}, Case{"Zoë 🦊", "Z"}, Case{"小明", "小"}, Case{"  élan", "é"},
        Case{"👩‍👩‍👧", "👩"}, Case{"", "?"}, Case{"🇫🇷 marie", "M"}, Case{"🇯🇵", "?"}}) {
    EXPECT_EQ(initial_of(c.name), c.initial) << c.name;
  }
}

TEST(FacesTest, TileIsAboutTwoLinesInWholeCells) {
  EXPECT_EQ(face_tile_size(41), 80.0f);   // body text at 1080p
  EXPECT_EQ(face_tile_size(30), 64.0f);   // at 800
  EXPECT_EQ(face_tile_size(82), 160.0f);  // at 4K
  EXPECT_EQ(face_tile_size(2), 16.0f);
}

}  // namespace
}  // namespace tovaro::overlay::ui
