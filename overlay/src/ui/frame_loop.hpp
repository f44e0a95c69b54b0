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
#include "ui/window.hpp"

namespace tovaro::overlay::ui {

inline constexpr std::chrono::milliseconds frame_interval{33};

// One frame: hands the window's events to ImGui and to `app`, runs `app`'s update, then the
// window step (commands, panel, picture). Returns false once the window has been closed.
bool run_frame(Window& window, OverlayApp& app);

// Runs frames until the window closes, or until `after_frame` (called after every frame)
// returns false.
void run_frames(Window& window, OverlayApp& app, const std::function<bool()>& after_frame = {});

}  // namespace tovaro::overlay::ui
