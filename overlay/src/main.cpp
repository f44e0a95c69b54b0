// tovaro-overlay: puts the party on the TV.
//
// Start-up: the logger, the two channels, the daemon link on a thread of its own, then the
// window on the main thread until it is closed; then everything ends in the reverse order.
// Configuration comes only from the environment: TOVARO_ADDR (the daemon, "127.0.0.1:7912" by
// default), TOVARO_OVERLAY_SMALL (small mode) and TOVARO_LOG (log filter, errors only by default).

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

#include <tovaro/logging/log.hpp>

#include "startup.hpp"
#include "tovaro/overlay/app.hpp"
#include "tovaro/overlay/controller.hpp"
#include "tovaro/overlay/net.hpp"
#include "ui/frame_loop.hpp"
#include "ui/keep_awake.hpp"
#include "ui/panel.hpp"
#include "ui/window.hpp"

namespace {

int fail(const std::string& why) {
  std::fprintf(stderr, "tovaro-overlay: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main() {
  using namespace tovaro::overlay;

  tovaro::log::init(log_filter_variable, default_log_filter);

  Channels channels = make_channels();
  std::string address = daemon_address(std::getenv("TOVARO_ADDR"));

  // Declared first, so it is the last to go: when main returns, the window and the app are
  // gone, then the link's runtime is stopped and its thread joined.
  std::optional<net::Thread> link;
  try {
    link.emplace(std::move(address), std::move(channels.event_sender),
                 std::move(channels.command_receiver));
  } catch (const std::system_error&) {
    return fail("failed to spawn thread");
  }

  // Controllers must keep working while another application has the focus.
  allow_background_controllers();

  auto window = ui::Window::create({.texts = ui::panel_texts()});
  if (!window) return fail(window.error());
  ui::keep_frames_coming();

  auto app =
      OverlayApp::create(std::move(channels.event_receiver), std::move(channels.command_sender));
  if (!app) return fail(app.error());

  ui::FrameLoop(**window, *app).run();
  return 0;
}
