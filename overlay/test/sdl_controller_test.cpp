// Controllers driven through SDL itself: virtual game controllers (their button indices are
// SDL_GameControllerButton values) under the dummy video driver, from the device appearing to
// the commands arriving at the fake daemon.

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/link.hpp"
#include "support/party.hpp"
#include "tovaro/testing/fake_daemon.hpp"
#include "tovaro/testing/log_capture.hpp"

namespace tovaro::overlay::testing {

using tovaro::testing::LogCapture;

namespace {

using namespace std::chrono_literals;
using tovaro::testing::FakeDaemon;
using tovaro::testing::FakePlayer;
using tovaro::testing::Script;

// One virtual controller, attached for the life of the object.
class VirtualPad {
 public:
  explicit VirtualPad(const char* name) {
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.name = name;
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    EXPECT_GE(index, 0) << SDL_GetError();
    joystick_ = SDL_JoystickOpen(index);
    EXPECT_NE(joystick_, nullptr) << SDL_GetError();
    id_ = static_cast<ControllerId>(SDL_JoystickInstanceID(joystick_));
    index_ = index;
  }
  ~VirtualPad() {
    SDL_JoystickClose(joystick_);
    SDL_JoystickDetachVirtual(index_);
  }
  ControllerId id() const { return id_; }
  void set(SDL_GameControllerButton button, bool down) {
    SDL_JoystickSetVirtualButton(joystick_, button, down ? 1 : 0);
  }

 private:
  SDL_Joystick* joystick_ = nullptr;
  ControllerId id_ = 0;
  int index_ = -1;
};

// SDL's joystick subsystem for the test's own use (attaching virtual devices); the app
// initialises its game-controller subsystem on top.
struct SdlFixture : ::testing::Test {
  SdlFixture() {
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    EXPECT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
  }
  ~SdlFixture() override { SDL_QuitSubSystem(SDL_INIT_JOYSTICK); }

  // Runs frames as the window loop would, until `done` holds (at most `limit` frames 5 ms
  // apart).
  template <class Done>
  bool frames_until(OverlayApp& app, Done done, int limit = 400) {
    for (int i = 0; i < limit; ++i) {
      SDL_Event event;
      while (SDL_PollEvent(&event)) app.accept(event);
      app.update();
      if (done()) return true;
      SDL_Delay(5);
    }
    return false;
  }
};

TEST_F(SdlFixture, ControllersAttachedAtStartAreLogged) {
  VirtualPad pad("Startup Pad");
  LogCapture log;
  auto channels = make_channels();
  auto app =
      OverlayApp::create(std::move(channels.event_receiver), std::move(channels.command_sender));
  ASSERT_TRUE(app) << app.error();
  EXPECT_EQ(log.count("INFO tovaro_overlay: gamepad detected at startup id=" +
                      std::to_string(pad.id()) + R"( name="Startup Pad" connected=true)"),
            1u);
}

TEST_F(SdlFixture, SmallModeIsThePresenceOfTheVariable) {
  struct Case {
    const char* value;  // nullptr: unset
    bool small;
  };
  for (const Case& c : {Case{nullptr, false}, Case{"", true}, Case{"0", true}}) {
    if (c.value) {
      setenv("TOVARO_OVERLAY_SMALL", c.value, 1);
    } else {
      unsetenv("TOVARO_OVERLAY_SMALL");
    }
    auto channels = make_channels();
    auto app =
        OverlayApp::create(std::move(channels.event_receiver), std::move(channels.command_sender));
    ASSERT_TRUE(app) << app.error();
    EXPECT_EQ(app->small(), c.small) << (c.value ? c.value : "unset");
  }
  unsetenv("TOVARO_OVERLAY_SMALL");
}

TEST_F(SdlFixture, FromDeviceAddedToJoinPartyAtTheDaemon) {
  const std::string falcon = player_id(1).to_string();
  FakeDaemon daemon(Script().welcome(tovaro::testing::party_json({})));
  auto channels = make_channels();
  auto app =
      OverlayApp::create(std::move(channels.event_receiver), std::move(channels.command_sender));
  ASSERT_TRUE(app) << app.error();
  boost::asio::io_context io(1);
  net::spawn(io, daemon.address(), std::move(channels.event_sender),
             std::move(channels.command_receiver));
  std::thread link([&] { io.run(); });
  ASSERT_TRUE(frames_until(*app, [&] { return app->party().has_value(); }));

  LogCapture log;
  VirtualPad pad("Hotplug Pad");
  ASSERT_TRUE(frames_until(*app, [&] { return log.count("event=Connected") >= 1; }));

  // The bottom face button of a new controller asks the daemon for a seat.
  pad.set(SDL_CONTROLLER_BUTTON_A, true);
  ASSERT_TRUE(frames_until(*app, [&] { return !app->pending_joins().empty(); }));
  pad.set(SDL_CONTROLLER_BUTTON_A, false);
  ASSERT_TRUE(daemon.wait_for_frames(2, 5s));
  EXPECT_EQ(daemon.frames()[1], R"({"type":"join_party","name":"Falcon"})");
  EXPECT_EQ(app->pending_joins().at(pad.id()), "Falcon");

  // The daemon lists the new player: the controller is bound, then picks and shows.
  daemon.broadcast(tovaro::testing::party_state_text(
      tovaro::testing::party_json({FakePlayer{falcon, "Falcon"}})));
  ASSERT_TRUE(frames_until(*app, [&] { return app->pad_players().contains(pad.id()); }));
  pad.set(SDL_CONTROLLER_BUTTON_BACK, true);
  ASSERT_TRUE(frames_until(*app, [&] { return app->shown(); }));
  pad.set(SDL_CONTROLLER_BUTTON_BACK, false);
  ASSERT_TRUE(frames_until(*app, [&] { return log.count("event=ButtonReleased(back)") == 1; }));
  ASSERT_TRUE(daemon.wait_for_frames(3, 5s));
  EXPECT_EQ(daemon.frames()[2], R"({"type":"open_overlay"})");
  EXPECT_EQ(log.count("event=ButtonPressed(a)"), 1u);

  io.stop();
  link.join();
}

}  // namespace
}  // namespace tovaro::overlay::testing
