#include "ui/native_window.hpp"

#include <SDL.h>
#include <SDL_syswm.h>

#if defined(TOVARO_HAVE_X11) && defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xlib.h>
#endif

namespace tovaro::overlay::ui {

std::optional<SDL_Rect> native_window_rect(SDL_Window* window) {
#if defined(TOVARO_HAVE_X11) && defined(SDL_VIDEO_DRIVER_X11)
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11)
    return std::nullopt;
  Display* display = info.info.x11.display;
  ::Window own = info.info.x11.window;
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display, own, &attributes) == 0) return std::nullopt;
  int x = 0, y = 0;
  ::Window child = 0;
  if (XTranslateCoordinates(display, own, attributes.root, 0, 0, &x, &y, &child) == 0)
    return std::nullopt;
  return SDL_Rect{x, y, attributes.width, attributes.height};
#else
  (void)window;
  return std::nullopt;
#endif
}

SDL_Rect window_rect(SDL_Window* window) {
  if (auto native = native_window_rect(window)) return *native;
  SDL_Rect rect{};
  SDL_GetWindowPosition(window, &rect.x, &rect.y);
  SDL_GetWindowSize(window, &rect.w, &rect.h);
  return rect;
}

}  // namespace tovaro::overlay::ui
