// QR images: the exact SVG structure, the module sizes, and that what is drawn scans back to
// the link (rendered with rsvg-convert, read with zbarimg).
#include "qr.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>

#include "site_server.hpp"
#include "tovaro/protocol/lan.hpp"

namespace {

namespace fs = std::filesystem;
using tovaro::server::qr_svg;
using tovaro::server::QrError;
using tovaro::server::test::ServerOnRoot;
using tovaro::server::test::TempRoot;

struct SvgShape {
  std::uint32_t side = 0;    // W = H
  std::uint32_t module = 0;  // u
  std::size_t dark_modules = 0;
};

// Checks the one-line SVG form byte for byte around the path data, and every subpath of the
// path data; returns what a test needs to compare, or fails the calling test.
std::optional<SvgShape> parse_svg(const std::string& svg) {
  static const std::regex head(
      R"re(<\?xml version="1\.0" standalone="yes"\?><svg xmlns="http://www\.w3\.org/2000/svg" )re"
      R"re(version="1\.1" width="(\d+)" height="\1" viewBox="0 0 \1 \1" )re"
      R"re(shape-rendering="crispEdges"><rect x="0" y="0" width="\1" height="\1" )re"
      R"re(fill="#0f172a"/><path fill="#6366f1" d=")re");
  static const std::string tail = "\"/></svg>";
  std::smatch m;
  if (!std::regex_search(svg, m, head, std::regex_constants::match_continuous)) {
    ADD_FAILURE() << "unexpected SVG head: " << svg.substr(0, 300);
    return std::nullopt;
  }
  if (!svg.ends_with(tail)) {
    ADD_FAILURE() << "unexpected SVG tail";
    return std::nullopt;
  }
  SvgShape shape;
  shape.side = static_cast<std::uint32_t>(std::stoul(m[1]));
  const std::string data = svg.substr(m.length(0), svg.size() - m.length(0) - tail.size());

  static const std::regex subpath(R"re(M(\d+) (\d+)h(\d+)v(\d+)H(\d+)V(\d+))re");
  std::size_t covered = 0;
  for (auto it = std::sregex_iterator(data.begin(), data.end(), subpath);
       it != std::sregex_iterator(); ++it) {
    const auto& s = *it;
    EXPECT_EQ(static_cast<std::size_t>(s.position(0)), covered) << "gap in the path data";
    covered = s.position(0) + s.length(0);
    const auto x = std::stoul(s[1]), y = std::stoul(s[2]), w = std::stoul(s[3]),
               h = std::stoul(s[4]);
    if (shape.module == 0) shape.module = static_cast<std::uint32_t>(w);
    EXPECT_EQ(w, shape.module);
    EXPECT_EQ(h, shape.module);
    EXPECT_EQ(std::stoul(s[5]), x);
    EXPECT_EQ(std::stoul(s[6]), y);
    EXPECT_EQ(x % shape.module, 0u);
    EXPECT_EQ(y % shape.module, 0u);
    // Inside the code, outside the quiet zone of 4 modules.
    EXPECT_GE(x, 4u * shape.module);
    EXPECT_GE(y, 4u * shape.module);
    EXPECT_LE(x + w, shape.side - 4u * shape.module);
    EXPECT_LE(y + h, shape.side - 4u * shape.module);
    ++shape.dark_modules;
  }
  EXPECT_EQ(covered, data.size()) << "trailing path data";
  if (shape.module == 0 || shape.side % shape.module != 0) {
    ADD_FAILURE() << "side " << shape.side << " is no multiple of module " << shape.module;
    return std::nullopt;
  }
  return shape;
}

struct SizeCase {
  const char* what;
  std::string text;
  std::uint32_t target;
  std::uint32_t side;
  std::uint32_t module;
};

class QrSvgSize : public testing::TestWithParam<SizeCase> {};

TEST_P(QrSvgSize, ModuleSizeIsTheTargetOverTheWidthRoundedUp) {
  const auto& c = GetParam();
  const auto svg = qr_svg(c.text, c.target);
  ASSERT_TRUE(svg) << svg.error().reason;
  const auto shape = parse_svg(*svg);
  ASSERT_TRUE(shape);
  EXPECT_EQ(shape->side, c.side);
  EXPECT_EQ(shape->module, c.module);
  EXPECT_GT(shape->dark_modules, 0u);
}

// 20 bytes fill a version-2 code at level M (25 modules, n = 33); 40 bytes a version-3 code
// (29 modules, n = 37). An all-digit text of 40 digits still fits version 2: digits are packed
// as numbers.
const std::string v2_text = "http://h.test/abcdef";
const std::string v3_text = "http://h.test/abcdefghijklmnopqrstuvwxyz";
INSTANTIATE_TEST_SUITE_P(Sizes, QrSvgSize,
                         testing::Values(SizeCase{"v2_200", v2_text, 200, 231, 7},
                                         SizeCase{"v2_220", v2_text, 220, 231, 7},
                                         SizeCase{"v3_200", v3_text, 200, 222, 6},
                                         SizeCase{"v3_220", v3_text, 220, 222, 6},
                                         SizeCase{"digits_v2", std::string(40, '7'), 200, 231, 7},
                                         SizeCase{"tiny_target", v2_text, 1, 33, 1}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(QrSvg, RefusesALinkThatNoVersionHolds) {
  // 2,331 bytes of byte-mode data is the most a level-M code takes.
  for (const std::size_t size : {std::size_t{2400}, std::size_t{100000}}) {
    const auto svg = qr_svg(std::string(size, 'a'), 200);
    ASSERT_FALSE(svg);
    EXPECT_EQ(svg.error().kind, QrError::Kind::too_long);
    EXPECT_FALSE(svg.error().reason.empty());
  }
}

// What a phone reads from the drawn image: the SVG rendered by rsvg-convert and read by zbarimg.
// The code is drawn light on dark, which scanners that expect dark on light miss, so the two
// colours are swapped first.
std::string scan(std::string svg, const fs::path& folder) {
  const auto swap = [&svg](const std::string& from, const std::string& to) {
    const auto at = svg.find(from);
    if (at != std::string::npos) svg.replace(at, from.size(), to);
  };
  swap("fill=\"#0f172a\"", "fill=\"#TEMPORARY\"");
  swap("fill=\"#6366f1\"", "fill=\"#0f172a\"");
  swap("fill=\"#TEMPORARY\"", "fill=\"#6366f1\"");
  std::ofstream(folder / "qr.svg") << svg;
  const std::string command = "rsvg-convert -o '" + (folder / "qr.png").string() + "' '" +
                              (folder / "qr.svg").string() + "' && zbarimg --raw -q '" +
                              (folder / "qr.png").string() + "' > '" +
                              (folder / "qr.txt").string() + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) return "<no code found>";
  std::ifstream in(folder / "qr.txt");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.ends_with('\n')) text.pop_back();
  return text;
}

class QrRoutes : public testing::Test {
 protected:
  TempRoot root_;
  ServerOnRoot server_{root_.path()};
};

TEST_F(QrRoutes, TheCodesScanToTheStudioLinks) {
  const std::string base = tovaro::protocol::web_base_url();
  struct Case {
    const char* target;
    std::string link;
    std::uint32_t target_size;
  };
  for (const auto& c :
       {Case{"/qr", base + "/mobile", 200}, Case{"/qr/party-42", base + "/session/party-42", 220},
        // The id as decoded from the path, not encoded again.
        Case{"/qr/ab%20cd", base + "/session/ab cd", 220}}) {
    const auto reply = server_.get(c.target);
    ASSERT_EQ(reply.status, 200u) << c.target;
    EXPECT_EQ(reply.header("content-type"), "image/svg+xml");
    EXPECT_EQ(scan(reply.body, root_.path()), c.link) << c.target;
    const auto shape = parse_svg(reply.body);
    ASSERT_TRUE(shape);
    // u = ceil(target / n): the image is the smallest multiple of n that reaches the target.
    EXPECT_GE(shape->side, c.target_size);
    EXPECT_LT(shape->side - (shape->side / shape->module), c.target_size);
  }
}

TEST_F(QrRoutes, ALinkTooLongForAnyCodeIsRefused) {
  const auto reply = server_.get("/qr/" + std::string(3000, 'x'));
  EXPECT_EQ(reply.status, 414u);
  EXPECT_EQ(reply.header("content-type"), "text/plain; charset=utf-8");
  EXPECT_NE(reply.body.find("too long"), std::string::npos) << reply.body;
}

}  // namespace
