#include "ui/frame_loop.hpp"

#include <thread>
#include <utility>

#include "ui/panel.hpp"

namespace tovaro::overlay::ui {

FrameLoop::FrameLoop(Window& window, OverlayApp& app, LanSource lan_address)
    : window_(window), app_(app), invites_(std::move(lan_address), JoinInvites::Clock::now()) {}

bool FrameLoop::run_frame() {
  if (!window_.poll([this](const SDL_Event& event) { app_.accept(event); })) return false;
  app_.update();
  if (app_.party()) window_.set_party_texts(party_texts(*app_.party()));
  window_.finish(app_.shown(), app_.small(),
                 [this](Painter& painter) { draw_panel(app_, painter, &join_invite()); });
  return true;
}

void FrameLoop::run(const std::function<bool()>& after_frame) {
  using clock = std::chrono::steady_clock;
  auto due = clock::now();
  for (;;) {
    if (!run_frame()) return;
    if (after_frame && !after_frame()) return;
    // The next frame is due one interval after this one was; after a stall the schedule starts
    // again from now instead of rushing through the missed frames.
    due += frame_interval;
    auto now = clock::now();
    if (due < now) due = now;
    std::this_thread::sleep_until(due);
  }
}

const JoinInvite& FrameLoop::join_invite() {
  return invites_.at(JoinInvites::Clock::now());
}

}  // namespace tovaro::overlay::ui
