// tovaro-overlay: puts the party on the TV.
//
// Start-up: the logger, the two channels, the daemon link on a thread of its own, then the
// window on the main thread until it is closed. Configuration comes only from the environment:
// TOVARO_ADDR (the daemon, "127.0.0.1:7912" by default), TOVARO_OVERLAY_SMALL (small mode) and
// TOVARO_LOG (log filter, errors only by default).

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>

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

// Ends the process without running static destructors: the daemon link thread is never
// stopped or joined and may be writing a log line right then.
[[noreturn]] void end_process(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

[[noreturn]] void stop(const std::string& why) {
  std::fprintf(stderr, "tovaro-overlay: %s\n", why.c_str());
  end_process(1);
}

}  // namespace

int main() {
  using namespace tovaro::overlay;

  tovaro::log::init(log_filter_variable, default_log_filter);

  Channels channels = make_channels();
  std::string address = daemon_address(std::getenv("TOVARO_ADDR"));

  try {
    std::thread(net::run, std::move(address), std::move(channels.event_sender),
                std::move(channels.command_receiver))
        .detach();
  } catch (const std::system_error&) {
    stop("failed to spawn thread");
  }

  // Controllers must keep working while another application has the focus.
  allow_background_controllers();

  {
    auto window = ui::Window::create({.texts = ui::panel_texts()});
    if (!window) stop(window.error());
    ui::keep_frames_coming();

    auto app =
        OverlayApp::create(std::move(channels.event_receiver), std::move(channels.command_sender));
    if (!app) stop(app.error());

    ui::run_frames(**window, *app);
  }
  end_process(0);
}
