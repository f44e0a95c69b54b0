#pragma once
// Where the window system really put a window. SDL keeps its own idea of a window's place and
// size: after a full-screen request it reports the display's size at once, even when no
// window manager ever acts on the request and the window keeps its old size on the screen.

#include <optional>

#include <SDL_rect.h>

struct SDL_Window;

namespace tovaro::overlay::ui {

// The window's rectangle in screen coordinates as the window system reports it, or nothing
// where this build cannot ask (then SDL's figures are all there is).
std::optional<SDL_Rect> native_window_rect(SDL_Window* window);

// Whether a window manager runs on the window's screen (one that announces itself the
// standard way), or nothing where this build cannot ask. Without one nobody acts on a
// full-screen request.
std::optional<bool> window_manager_present(SDL_Window* window);

// The window's rectangle: the window system's figures where available, SDL's otherwise.
SDL_Rect window_rect(SDL_Window* window);

}  // namespace tovaro::overlay::ui
