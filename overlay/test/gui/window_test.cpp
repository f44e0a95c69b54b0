// The overlay's real window under Xvfb: visibility in both modes, controllers and F1, the
// frame clock while hidden, and screenshots of the panel for a person to look at.

#include <gtest/gtest.h>

#include <SDL.h>
#include <stb_image.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "parties.hpp"
#include "tovaro/overlay/app.hpp"
#include "tovaro/overlay/controller.hpp"
#include "tovaro/overlay/net.hpp"
#include "tovaro/testing/fake_daemon.hpp"
#include "ui/frame_loop.hpp"
#include "ui/native_window.hpp"
#include "ui/panel.hpp"
#include "ui/window.hpp"
#include "virtual_pad.hpp"

// Read by the leak checker of sanitizer builds: SDL's video start opens a D-Bus connection
// whose library keeps a buffer for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\n";
}

namespace tovaro::overlay::ui {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::filesystem::path screenshot_dir() {
  const char* dir = std::getenv("TOVARO_SCREENSHOT_DIR");
  return dir != nullptr && *dir != '\0' ? dir : TOVARO_SCREENSHOT_DIR_DEFAULT;
}

SDL_Rect display_bounds(SDL_Window* window) {
  SDL_Rect bounds{};
  SDL_GetDisplayBounds(std::max(0, SDL_GetWindowDisplayIndex(window)), &bounds);
  return bounds;
}

// The daemon link on a runtime of the test's own, stopped and joined at the end.
class Link {
 public:
  Link(std::string address, EventSender events, CommandReceiver commands)
      : work_(io_.get_executor()) {
    net::spawn(io_, std::move(address), std::move(events), std::move(commands));
    thread_ = std::thread([this] { io_.run(); });
  }
  ~Link() {
    io_.stop();
    thread_.join();
  }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
};

class WindowTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    allow_background_controllers();
    auto made = Window::create({.texts = panel_texts()});
    ASSERT_TRUE(made) << made.error();
    window = std::move(*made);
    auto pads = Gamepads::open();
    ASSERT_TRUE(pads) << pads.error();
    Channels channels = make_channels();
    events.emplace(std::move(channels.event_sender));
    commands.emplace(std::move(channels.command_receiver));
    app = std::make_unique<OverlayApp>(std::move(channels.event_receiver),
                                       std::move(channels.command_sender),
                                       OverlayApp::Parts{std::move(*pads), nullptr, small()});
    pad = std::make_unique<VirtualPad>();
    frames(3);  // the app opens the new controller when SDL reports it
  }
  void TearDown() override {
    link.reset();
    pad.reset();
    app.reset();
    window.reset();
  }

  bool small() const { return GetParam(); }

  Uint32 flags() const { return SDL_GetWindowFlags(window->sdl_window()); }
  bool visible() const { return (flags() & SDL_WINDOW_SHOWN) != 0; }
  bool focused() const { return (flags() & SDL_WINDOW_INPUT_FOCUS) != 0; }
  // Where the X server has the window, not where SDL believes it is.
  SDL_Rect rect() const {
    auto native = native_window_rect(window->sdl_window());
    EXPECT_TRUE(native.has_value());
    return native.value_or(SDL_Rect{});
  }
  bool covers_display() const {
    SDL_Rect r = rect();
    SDL_Rect d = display_bounds(window->sdl_window());
    return r.x <= d.x && r.y <= d.y && r.x + r.w >= d.x + d.w && r.y + r.h >= d.y + d.h;
  }

  // Runs frames at the overlay's pace until `done` holds; false after `timeout`.
  bool frames_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
    auto end = Clock::now() + timeout;
    bool open = true;
    FrameLoop(*window, *app).run([&] {
      if (done()) return false;
      open = Clock::now() < end;
      return open;
    });
    return open;
  }
  void frames(int n) {
    int left = n;
    FrameLoop(*window, *app).run([&] { return --left > 0; });
  }

  // Presses and releases a button, a few frames each, as a person would.
  void press(SDL_GameControllerButton button) {
    pad->set(button, true);
    frames(3);
    pad->set(button, false);
    frames(3);
  }

  void push_f1() {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.windowID = SDL_GetWindowID(window->sdl_window());
    event.key.state = SDL_PRESSED;
    event.key.keysym.scancode = SDL_SCANCODE_F1;
    event.key.keysym.sym = SDLK_F1;
    SDL_PushEvent(&event);
    event.type = SDL_KEYUP;
    event.key.state = SDL_RELEASED;
    SDL_PushEvent(&event);
  }

  void screenshot(const std::string& name) {
    auto path = screenshot_dir() / name;
    window->request_screenshot(path);
    frames(1);
    auto result = window->take_screenshot_result();
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(*result) << result->error();
    int w = 0, h = 0, channels = 0;
    ASSERT_EQ(stbi_info(path.c_str(), &w, &h, &channels), 1) << path;
    int ww = 0, wh = 0;
    SDL_GL_GetDrawableSize(window->sdl_window(), &ww, &wh);
    EXPECT_EQ(w, ww);
    EXPECT_EQ(h, wh);
  }

  std::unique_ptr<Window> window;
  // The link's ends of the app's channels, held so the app's sends and receives stay valid.
  std::optional<EventSender> events;
  std::optional<CommandReceiver> commands;
  std::unique_ptr<OverlayApp> app;
  std::unique_ptr<VirtualPad> pad;
  std::unique_ptr<Link> link;
};

TEST_P(WindowTest, InvisibleUntilFirstShown) {
  frames(10);
  EXPECT_FALSE(app->shown());
  EXPECT_FALSE(visible());
  EXPECT_EQ(SDL_GetWindowTitle(window->sdl_window()), std::string("Tovaro"));
  EXPECT_EQ(window->presented(), 0u);
}

TEST_P(WindowTest, SelectShowsTheOverlayAndHidesItAgain) {
  press(SDL_CONTROLLER_BUTTON_BACK);
  ASSERT_TRUE(app->shown());
  if (small()) {
    ASSERT_TRUE(frames_until([&] { return visible() && focused(); }));
    SDL_Rect r = rect();
    EXPECT_EQ(r.w, window_width);
    EXPECT_EQ(r.h, window_height);
    EXPECT_FALSE(covers_display());
  } else {
    ASSERT_TRUE(frames_until([&] { return visible() && focused() && covers_display(); }));
    screenshot("waiting-for-the-daemon.png");
  }

  press(SDL_CONTROLLER_BUTTON_BACK);
  EXPECT_FALSE(app->shown());
  frames(5);
  if (small()) {
    EXPECT_FALSE(visible());
  } else {
    // Normal mode leaves the window as it was; the game that gets the focus back covers it.
    EXPECT_TRUE(visible());
    EXPECT_TRUE(covers_display());
  }
}

TEST_P(WindowTest, F1TogglesWhileTheWindowHasTheKeyboard) {
  press(SDL_CONTROLLER_BUTTON_BACK);
  ASSERT_TRUE(frames_until([&] { return visible() && focused(); }));
  push_f1();
  frames(2);
  EXPECT_FALSE(app->shown());
  if (!small()) {
    ASSERT_TRUE(focused());
    push_f1();
    frames(2);
    EXPECT_TRUE(app->shown());
  }
}

TEST_P(WindowTest, FramesKeepComingWhileHiddenAndControllersAct) {
  std::vector<Clock::time_point> frame_times;
  std::uint64_t presented_before = window->presented();
  bool pressed = false;
  auto start = Clock::now();
  FrameLoop(*window, *app).run([&] {
    frame_times.push_back(Clock::now());
    auto elapsed = Clock::now() - start;
    if (!pressed && elapsed > 1s) {
      pad->set(SDL_CONTROLLER_BUTTON_BACK, true);
      pressed = true;
    }
    return !app->shown() && elapsed < 3s;
  });
  ASSERT_TRUE(app->shown()) << "a controller press while hidden did not reach the overlay";
  auto hidden_for = frame_times.back() - frame_times.front();
  // About 30 frames a second, generously bounded: the machine may be busy.
  double per_second =
      double(frame_times.size() - 1) / std::chrono::duration<double>(hidden_for).count();
  EXPECT_GT(per_second, 15.0);
  EXPECT_LT(per_second, 40.0);
  // While hidden nothing new was drawn: only the frame that showed the overlay presented.
  EXPECT_LE(window->presented(), presented_before + 1);
  pad->set(SDL_CONTROLLER_BUTTON_BACK, false);
}

INSTANTIATE_TEST_SUITE_P(Modes, WindowTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "small" : "normal"; });

// Normal mode with a daemon: the full party, then the header once the daemon is gone.
class PartyScreenshotTest : public WindowTest {};

bool has_pixels(const std::filesystem::path& png,
                const std::function<bool(const unsigned char*)>& match, float right_fraction,
                float top_fraction) {
  int w = 0, h = 0, n = 0;
  std::unique_ptr<unsigned char, void (*)(void*)> pixels(stbi_load(png.c_str(), &w, &h, &n, 3),
                                                         stbi_image_free);
  if (!pixels) return false;
  int x0 = int(float(w) * (1 - right_fraction));
  int y1 = int(float(h) * top_fraction);
  for (int y = 0; y < y1; ++y)
    for (int x = x0; x < w; ++x)
      if (match(pixels.get() + (std::size_t(y) * w + x) * 3)) return true;
  return false;
}

TEST_P(PartyScreenshotTest, FullPartyAndOfflineHeader) {
  tovaro::testing::FakeDaemon daemon(tovaro::testing::Script().welcome(full_party_json));
  Channels channels = make_channels();
  // The app of the fixture listens on its own channels; join a link to them instead.
  app = std::make_unique<OverlayApp>(std::move(channels.event_receiver),
                                     std::move(channels.command_sender),
                                     OverlayApp::Parts{nullptr, nullptr, small()});
  link = std::make_unique<Link>(daemon.address(), std::move(channels.event_sender),
                                std::move(channels.command_receiver));
  app->show_overlay();
  ASSERT_TRUE(frames_until([&] { return app->connected() && app->party() && covers_display(); }));
  frames(3);
  screenshot("full-party.png");
  auto green = [](const unsigned char* p) { return p[1] > 150 && p[0] < 120 && p[2] < 120; };
  auto red = [](const unsigned char* p) { return p[0] > 150 && p[1] < 90 && p[2] < 90; };
  // The status sits at the right end of the header, with its coloured dot.
  EXPECT_TRUE(has_pixels(screenshot_dir() / "full-party.png", green, 0.3f, 0.1f));

  daemon.drop_all();
  ASSERT_TRUE(frames_until([&] { return !app->connected(); }));
  frames(2);
  screenshot("daemon-offline.png");
  EXPECT_TRUE(has_pixels(screenshot_dir() / "daemon-offline.png", red, 0.3f, 0.1f));
  EXPECT_FALSE(has_pixels(screenshot_dir() / "daemon-offline.png", green, 0.3f, 0.1f));
}

INSTANTIATE_TEST_SUITE_P(Normal, PartyScreenshotTest, ::testing::Values(false),
                         [](const auto&) { return "normal"; });

}  // namespace
}  // namespace tovaro::overlay::ui
