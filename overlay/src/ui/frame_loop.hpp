#pragma once
// The window thread's loop: one frame every 33 ms, whether the overlay is shown, hidden or
// covered, because controllers are read inside the frame.
//
// Between frames the thread sleeps until the next frame is due rather than waiting on SDL's
// event queue: SDL's waiting falls back to polling every millisecond while a controller is
// open, which costs more than the whole frame.

#include <chrono>
#include <functional>

#include "tovaro/overlay/app.hpp"
#include "tovaro/protocol/lan.hpp"
#include "ui/join_invite.hpp"
#include "ui/window.hpp"

namespace tovaro::overlay::ui {

inline constexpr std::chrono::milliseconds frame_interval{33};

class FrameLoop {
 public:
  // `window` and `app` must outlive the loop. The join invite's LAN address comes from
  // `lan_address` and is looked up at once.
  FrameLoop(Window& window, OverlayApp& app, LanSource lan_address = protocol::lan_ip);

  // One frame: hands the window's events to ImGui and to the app, runs the app's update, then
  // the window step (commands, panel, picture). Returns false once the window has been closed.
  bool run_frame();

  // Runs frames until the window closes, or until `after_frame` (called after every frame)
  // returns false.
  void run(const std::function<bool()>& after_frame = {});

  // How guests join, as the panel shows it: looked up again every
  // `JoinInvites::refresh_interval` while it is asked for.
  const JoinInvite& join_invite();

 private:
  Window& window_;
  OverlayApp& app_;
  JoinInvites invites_;
};

}  // namespace tovaro::overlay::ui
