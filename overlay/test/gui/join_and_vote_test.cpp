// How the TV invites guests in: the join address and its QR code, looked up again every 10 s;
// the "Scan to join" block in a real window, read back from the screenshot by zbarimg; and the
// vote row with its voters' faces.

#include <gtest/gtest.h>

#include <SDL.h>
#include <stb_image.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "parties.hpp"
#include "tovaro/overlay/app.hpp"
#include "ui/frame_loop.hpp"
#include "ui/join_invite.hpp"
#include "ui/panel.hpp"
#include "ui/theme.hpp"
#include "ui/window.hpp"

namespace tovaro::overlay::ui {
namespace {

using namespace std::chrono_literals;
using boost::asio::ip::address_v4;
using boost::asio::ip::make_address_v4;

// Drives the real window, app and frame loop at two screen sizes and judges the result from the
// saved screenshots, either by running zbarimg on them or by looking for exact colours, together
// with the positions of the parts the window reports. The invite lookup is tested without a
// window, on made-up time points. In a window test `open` must come first, because it builds the
// window, the app and the loop and sends the party; `screenshot` then runs the one frame that
// fulfils its request. Pictures go to the directory named in the environment, or to the
// compiled-in default when that variable is unset or empty.
std::filesystem::path screenshot_dir() {
  const char* dir = std::getenv("TOVARO_SCREENSHOT_DIR");
  return dir != nullptr && *dir != '\0' ? dir : TOVARO_SCREENSHOT_DIR_DEFAULT;
}

// What a phone's reader finds in a picture: zbarimg's text, empty when it finds no code.
std::string scan(const std::filesystem::path& png) {
  // The path is copied first because `replace_extension` changes the object it is called on; the
  // text lands beside the picture.
  auto out = std::filesystem::path(png).replace_extension(".txt");
  std::string command =
      "zbarimg --raw -q '" + png.string() + "' > '" + out.string() + "' 2>/dev/null";
  // zbarimg exits with a nonzero status when it finds no symbol, which becomes the empty string
  // that the tests without a code expect.
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream in(out);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // zbarimg ends each symbol with a newline. Removing one leaves the bare link for a single code,
  // while a second code in the picture would still make the comparison fail.
  if (text.ends_with('\n')) text.pop_back();
  return text;
}

TEST(JoinInviteTest, TheLinkFollowsTheLanAddressAndIsLookedUpEveryTenSeconds) {
  JoinInvite lan = join_invite_for(make_address_v4("192.168.1.20"));
  EXPECT_EQ(lan.link, "http://192.168.1.20:7913/mobile");
  ASSERT_TRUE(lan.code.has_value());
  // A QR code of version v is 17 + 4v modules wide, so 17 + 4 × 3 = 29.
  EXPECT_EQ(lan.code->width, 29);  // version 3 at level M
  JoinInvite none = join_invite_for(std::nullopt);
  EXPECT_EQ(none.link, "http://127.0.0.1:7913/mobile");
  EXPECT_FALSE(none.code.has_value());

  std::optional<address_v4> answer = make_address_v4("10.0.0.7");
  int asked = 0;
  // Time is passed in, so ten seconds go by without waiting. The lookup below captures `answer`
  // and `asked` by reference, so later changes to the address reach it.
  auto t0 = JoinInvites::Clock::time_point{} + 1h;
  JoinInvites invites(
      [&] {
        ++asked;
        return answer;
      },
      t0);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(invites.at(t0).link, "http://10.0.0.7:7913/mobile");
  answer = make_address_v4("10.0.0.8");
  // Nine seconds after the first lookup the old address is still served and nobody is asked; at
  // exactly ten the new one appears.
  EXPECT_EQ(invites.at(t0 + 9s).link, "http://10.0.0.7:7913/mobile");
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(invites.at(t0 + 10s).link, "http://10.0.0.8:7913/mobile");
  EXPECT_EQ(asked, 2);
  answer.reset();
  // The previous lookup was at t0 + 10 s, so this one is due again. A lost address replaces the
  // old link instead of leaving it on screen.
  EXPECT_EQ(invites.at(t0 + 20s), join_invite_for(std::nullopt));
}

// A screen size to test; `name` becomes part of the screenshot names and of the test's own name.
struct Screen {
  int width, height;
  const char* name;
};

// A real window of the given size showing the full party, with the LAN address the test says.
class JoinCodeWindowTest : public ::testing::TestWithParam<Screen> {
 protected:
  void open(std::optional<address_v4> lan, std::string_view party_json = full_party_json) {
    auto made = Window::create({.texts = panel_texts()});
    ASSERT_TRUE(made) << made.error();
    window = std::move(*made);
    // The 1920 × 1080 screen is covered in normal mode; a smaller screen is a small-mode window
    // of its size.
    bool small = GetParam().height != 1080;
    app = std::make_unique<OverlayApp>(std::move(channels.event_receiver),
                                       std::move(channels.command_sender),
                                       OverlayApp::Parts{nullptr, nullptr, small});
    // The fixed answer stands in for the network lookup, so the link does not depend on the
    // machine running the test.
    loop.emplace(*window, *app, [lan] { return lan; });
    if (small) SDL_SetWindowSize(window->sdl_window(), GetParam().width, GetParam().height);
    channels.event_sender.send(Connected{});
    channels.event_sender.send(
        Snapshot{std::make_unique<protocol::PartySnapshot>(decode_party(party_json))});
    app->show_overlay();
    // The fonts are rebuilt for the window's height over some frames. The wait is capped at 300,
    // so a window that never gets there fails the assertion below instead of hanging.
    for (int i = 0; i < 300 && window->fonts().built_for_height != GetParam().height; ++i)
      frames(1);
    ASSERT_EQ(window->fonts().built_for_height, GetParam().height);
    frames(3);
  }
  // The loop was built on the window and the app, so it goes first, and the window goes last.
  void TearDown() override {
    loop.reset();
    app.reset();
    window.reset();
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) loop->run_frame();
  }
  // The request must precede the frame and the result must be fetched after it. An absent result
  // and a failed one both fail the test.
  std::filesystem::path screenshot(const std::string& name) {
    auto path = screenshot_dir() / name;
    window->request_screenshot(path);
    frames(1);
    auto result = window->take_screenshot_result();
    EXPECT_TRUE(result && *result);
    return path;
  }
  // Gives the first part of that name as the window last placed it, so a frame must have been
  // drawn before.
  std::optional<PlacedPart> part(std::string_view what) const {
    for (const auto& p : window->panel_parts())
      if (p.what == what) return p;
    return std::nullopt;
  }

  Channels channels = make_channels();
  std::unique_ptr<Window> window;
  std::unique_ptr<OverlayApp> app;
  std::optional<FrameLoop> loop;
};

TEST_P(JoinCodeWindowTest, TheCodeScansToTheStudioAddressAndCoversNothing) {
  open(make_address_v4("192.168.1.20"));
  const Screen screen = GetParam();
  auto shown = screenshot(std::string("join-code-") + screen.name + ".png");
  EXPECT_EQ(scan(shown), "http://192.168.1.20:7913/mobile");

  auto join = part("join");
  ASSERT_TRUE(join.has_value());
  float margin_x = std::round(float(screen.width) * title_safe_margin);
  float margin_y = std::round(float(screen.height) * title_safe_margin);
  EXPECT_GE(join->left, margin_x);
  EXPECT_GE(join->top, margin_y);
  EXPECT_LE(join->right, float(screen.width) - margin_x);
  EXPECT_LE(join->bottom, float(screen.height) - margin_y);
  // A quarter of the height is 270 pixels at 1080 and 180 at 720.
  EXPECT_GE(join->bottom - join->top, 0.25f * float(screen.height));
  for (const auto& other : window->panel_parts()) {
    if (other.what == "join") continue;
    // Two boxes are apart when one ends before the other begins on either axis; touching edges
    // count as apart.
    bool apart = other.right <= join->left || other.left >= join->right ||
                 other.bottom <= join->top || other.top >= join->bottom;
    EXPECT_TRUE(apart) << other.what << " at " << other.left << "," << other.top << " - "
                       << other.right << "," << other.bottom << " overlaps the join block";
  }

  // Hidden, nothing of it is drawn: the full-screen window shows only the clear colour, the
  // small window goes away.
  app->hide_overlay();
  frames(2);
  if (!app->small()) {
    EXPECT_EQ(scan(screenshot(std::string("join-code-hidden-") + screen.name + ".png")), "");
  } else {
    // With no new picture to scan, the count of presented frames must stand still and SDL must
    // report the window as not shown.
    auto presented = window->presented();
    frames(3);
    EXPECT_EQ(window->presented(), presented);
    EXPECT_EQ(SDL_GetWindowFlags(window->sdl_window()) & SDL_WINDOW_SHOWN, 0u);
  }
}

TEST_P(JoinCodeWindowTest, WithoutALanAddressThereIsNoCode) {
  open(std::nullopt);
  auto path = screenshot(std::string("join-code-no-lan-") + GetParam().name + ".png");
  EXPECT_EQ(scan(path), "");
  EXPECT_TRUE(part("join").has_value());
}

// The full party mid-vote: Ana (a drawn face) and Bo (no face) on replay, Zoë, who has no
// seat, on skip.
std::string party_mid_vote() {
  // The search text must match the literal in the full party down to its spacing; if it were not
  // found, `replace` would throw `std::out_of_range`.
  std::string json(full_party_json);
  std::string positions = R"("positions": [[")" + std::string(ana_id) + R"(", "replay"], [")" +
                          std::string(bo_id) +
                          R"(", "replay"], ["00000000-0000-4000-8000-000000000003", "skip"]])";
  json.replace(json.find(R"("positions": [])"), std::string_view(R"("positions": [])").size(),
               positions);
  return json;
}

// Whether the picture holds a pixel of `rgb` inside `area`.
bool has_colour(const std::filesystem::path& png, const PlacedPart& area, unsigned rgb) {
  // Three channels are forced, so the row stride is w × 3 whatever the file holds. The area is
  // clamped to the picture, and an unreadable file counts as not having the colour.
  int w = 0, h = 0, n = 0;
  std::unique_ptr<unsigned char, void (*)(void*)> pixels(stbi_load(png.c_str(), &w, &h, &n, 3),
                                                         stbi_image_free);
  if (!pixels) return false;
  for (int y = std::max(0, int(area.top)); y < std::min(h, int(area.bottom)); ++y) {
    for (int x = std::max(0, int(area.left)); x < std::min(w, int(area.right)); ++x) {
      const unsigned char* p = pixels.get() + (std::size_t(y) * w + x) * 3;
      // The match is exact, so blended edge pixels do not count: red 139, green 69 and blue 19
      // pack to 0x8b4513.
      if (((unsigned(p[0]) << 16) | (unsigned(p[1]) << 8) | p[2]) == rgb) return true;
    }
  }
  return false;
}

TEST_P(JoinCodeWindowTest, TheVoteRowShowsItsVotersFaces) {
  open(make_address_v4("192.168.1.20"), party_mid_vote());
  auto path = screenshot(std::string("vote-faces-") + GetParam().name + ".png");
  auto votes = part("votes");
  ASSERT_TRUE(votes.has_value());
  // This brown fills the first six rows of Ana's drawing; the green below is Bo's player colour,
  // since he has no drawing.
  EXPECT_TRUE(has_colour(path, *votes, 0x8b4513)) << "Ana's face";
  EXPECT_TRUE(has_colour(path, *votes, 0x7ddf64)) << "Bo's tile";
  EXPECT_LE(votes->right, float(GetParam().width) * (1 - title_safe_margin));
  EXPECT_EQ(scan(path), "http://192.168.1.20:7913/mobile");
}

// The first screen runs in normal mode and the second in small mode, as `open` decides by the
// height.
INSTANTIATE_TEST_SUITE_P(Screens, JoinCodeWindowTest,
                         ::testing::Values(Screen{1920, 1080, "1080p"}, Screen{1280, 720, "720p"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tovaro::overlay::ui
