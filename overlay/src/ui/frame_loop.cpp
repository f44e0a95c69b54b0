#include "ui/frame_loop.hpp"

#include <thread>

#include "ui/panel.hpp"

namespace tovaro::overlay::ui {

bool run_frame(Window& window, OverlayApp& app) {
  if (!window.poll([&app](const SDL_Event& event) { app.accept(event); })) return false;
  app.update();
  if (app.party()) window.set_party_texts(party_texts(*app.party()));
  window.finish(app.shown(), app.small(), [&app, &window](Painter& painter) {
    draw_panel(app, painter, &window.join_invite());
  });
  return true;
}

void run_frames(Window& window, OverlayApp& app, const std::function<bool()>& after_frame) {
  using clock = std::chrono::steady_clock;
  auto due = clock::now();
  for (;;) {
    if (!run_frame(window, app)) return;
    if (after_frame && !after_frame()) return;
    // The next frame is due one interval after this one was; after a stall the schedule starts
    // again from now instead of rushing through the missed frames.
    due += frame_interval;
    auto now = clock::now();
    if (due < now) due = now;
    std::this_thread::sleep_until(due);
  }
}

}  // namespace tovaro::overlay::ui
