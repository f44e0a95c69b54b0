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

// One virtual controller, attached for the life of the object. Controllers made with the same
// name and product have the same GUID, as two controllers of one model do.
class VirtualPad {
 public:
  explicit VirtualPad(const char* name, Uint16 product = 0) {
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.vendor_id = 0x7e57;
    desc.product_id = product;
    desc.name = name;
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    EXPECT_GE(index, 0) << SDL_GetError();
    joystick_ = SDL_JoystickOpen(index);
    EXPECT_NE(joystick_, nullptr) << SDL_GetError();
    id_ = static_cast<ControllerId>(SDL_JoystickInstanceID(joystick_));
  }
  ~VirtualPad() {
    SDL_JoystickClose(joystick_);
    // Device indices shift as other devices go; find this one's by its instance id.
    for (int index = 0; index < SDL_NumJoysticks(); ++index) {
      if (ControllerId(SDL_JoystickGetDeviceInstanceID(index)) == id_) {
        SDL_JoystickDetachVirtual(index);
        break;
      }
    }
  }
  ControllerId id() const { return id_; }
  void set(SDL_GameControllerButton button, bool down) {
    SDL_JoystickSetVirtualButton(joystick_, button, down ? 1 : 0);
  }

 private:
  SDL_Joystick* joystick_ = nullptr;
  ControllerId id_ = 0;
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

// An app on SDL's controllers with a clock the test sets, its commands and party held here.
struct ReturningPads : SdlFixture {
  ReturningPads() {
    auto gamepads = Gamepads::open();
    EXPECT_TRUE(gamepads) << gamepads.error();
    OverlayApp::Parts parts;
    parts.gamepads = std::move(*gamepads);
    parts.clock = [this] { return now; };
    app = std::make_unique<OverlayApp>(std::move(channels.event_receiver),
                                       std::move(channels.command_sender), std::move(parts));
  }

  void push_party() {
    channels.event_sender.send(
        Snapshot{std::make_unique<protocol::PartySnapshot>(party(players, {"jumpy"}))});
    frames_until(*app, [] { return true; }, 1);
  }
  // Names of the join_party commands and types of the other commands sent since the last call.
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    while (auto message = channels.command_receiver.try_recv()) {
      if (auto* join = std::get_if<protocol::client::JoinParty>(&*message)) {
        out.push_back("join " + join->name);
      } else {
        out.emplace_back(protocol::message_type(*message));
      }
    }
    return out;
  }
  bool press_until(VirtualPad& pad, SDL_GameControllerButton button, auto done) {
    pad.set(button, true);
    bool ok = frames_until(*app, done);
    pad.set(button, false);
    return ok && frames_until(*app, [] { return true; }, 2);
  }
  // A new controller joins under the next free name and is bound to player `n`.
  void join(VirtualPad& pad, int n) {
    ASSERT_TRUE(frames_until(*app, [&] { return log.count("event=Connected") >= connects + 1; }));
    ++connects;
    ASSERT_TRUE(press_until(pad, SDL_CONTROLLER_BUTTON_A,
                            [&] { return app->pending_joins().contains(pad.id()); }));
    players.push_back(player(n, app->pending_joins().at(pad.id())));
    push_party();
    ASSERT_TRUE(frames_until(*app, [&] { return app->pad_players().contains(pad.id()); }));
  }
  // Waits until a controller attached anew has been seen, and says whose it is now.
  std::optional<protocol::PlayerId> attached(const VirtualPad& pad) {
    EXPECT_TRUE(frames_until(*app, [&] { return log.count("event=Connected") >= connects + 1; }));
    ++connects;
    auto bound = app->pad_players().find(pad.id());
    if (bound == app->pad_players().end()) return std::nullopt;
    return bound->second;
  }
  void detach(std::optional<VirtualPad>& pad) {
    const std::size_t before = log.count("event=Disconnected");
    pad.reset();
    ASSERT_TRUE(frames_until(*app, [&] { return log.count("event=Disconnected") > before; }));
  }

  LogCapture log;
  Channels channels = make_channels();
  PadMemory::Clock::time_point now{};
  std::unique_ptr<OverlayApp> app;
  std::vector<protocol::Player> players;
  std::size_t connects = 0;
};

TEST_F(ReturningPads, AControllerThatComesBackKeepsItsPlayerWithoutAJoin) {
  std::optional<VirtualPad> pad(std::in_place, "Sleepy Pad");
  join(*pad, 1);
  EXPECT_EQ(sent(), Strings{"join Falcon"});
  detach(pad);
  now += 9min;
  pad.emplace("Sleepy Pad");
  EXPECT_EQ(attached(*pad), player_id(1));
  EXPECT_EQ(log.count("INFO tovaro_overlay: controller came back pad=" + std::to_string(pad->id()) +
                      " player=" + player_id(1).to_string()),
            1u);
  // Its next press acts as a bound controller's: it picks, it does not join.
  ASSERT_TRUE(press_until(*pad, SDL_CONTROLLER_BUTTON_A, [&] { return app->pending_pick(); }));
  EXPECT_EQ(sent(), Strings{"play_next"});
}

TEST_F(ReturningPads, TwoControllersOfOneModelComeBackToTheirPlayersInOrder) {
  std::optional<VirtualPad> first(std::in_place, "Twin Pad");
  join(*first, 1);
  std::optional<VirtualPad> second(std::in_place, "Twin Pad");
  join(*second, 2);
  std::optional<VirtualPad> other(std::in_place, "Other Pad", 2);
  ASSERT_TRUE(frames_until(*app, [&] { return log.count("event=Connected") >= connects + 1; }));
  ++connects;
  sent();
  detach(first);
  detach(second);
  first.emplace("Twin Pad");
  EXPECT_EQ(attached(*first), player_id(1));
  second.emplace("Twin Pad");
  EXPECT_EQ(attached(*second), player_id(2));
  EXPECT_EQ(sent(), Strings{});
  EXPECT_EQ(app->pad_players().size(), 2u);
}

TEST_F(ReturningPads, JoinsAnewWhenForgottenOrItsPlayerLeft) {
  struct Case {
    const char* name;
    std::chrono::minutes away;
    bool player_left;
    const char* join;
  };
  for (const Case& c : {Case{"after ten minutes", 10min, false, "join Panda"},
                        Case{"its player left the party", 1min, true, "join Falcon"}}) {
    SCOPED_TRACE(c.name);
    players.clear();
    push_party();
    std::optional<VirtualPad> pad(std::in_place, "Sleepy Pad");
    join(*pad, 1);
    detach(pad);
    sent();
    now += c.away;
    if (c.player_left) {
      players.clear();
      push_party();
    }
    pad.emplace("Sleepy Pad");
    EXPECT_EQ(attached(*pad), std::nullopt);
    ASSERT_TRUE(press_until(*pad, SDL_CONTROLLER_BUTTON_A,
                            [&] { return app->pending_joins().contains(pad->id()); }));
    EXPECT_EQ(sent(), Strings{c.join});
    detach(pad);
  }
  EXPECT_EQ(log.count("controller came back"), 0u);
}

}  // namespace
}  // namespace tovaro::overlay::testing
