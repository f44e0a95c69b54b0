/*
 * Asks the X11 server where a window is and whether a window manager runs, using the handles SDL
 * holds. Both queries get those handles from x11_window and return nothing when the build lacks
 * X11 or SDL runs on another video driver; window_rect then falls back to SDL's figures.
 */
#include "ui/native_window.hpp"

#include <SDL.h>
#include <SDL_syswm.h>

#if defined(TOVARO_HAVE_X11) && defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif

namespace tovaro::overlay::ui {

#if defined(TOVARO_HAVE_X11) && defined(SDL_VIDEO_DRIVER_X11)
namespace {

struct X11Window {
  Display* display = nullptr;
  ::Window window = 0;
};

std::optional<X11Window> x11_window(SDL_Window* window) {
  SDL_SysWMinfo info;
  // SDL reads the version from the struct before filling it, so it must be set before the call.
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11)
    return std::nullopt;
  return X11Window{info.info.x11.display, info.info.x11.window};
}

}  // namespace
#endif

std::optional<SDL_Rect> native_window_rect(SDL_Window* window) {
#if defined(TOVARO_HAVE_X11) && defined(SDL_VIDEO_DRIVER_X11)
  auto x11 = x11_window(window);
  if (!x11) return std::nullopt;
  Display* display = x11->display;
  ::Window own = x11->window;
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display, own, &attributes) == 0) return std::nullopt;
  int x = 0, y = 0;
  ::Window child = 0;
  // A window manager may put the window inside a frame, which makes the position in `attributes`
  // relative to that frame. Translating the window's own corner (0, 0) to the root gives screen
  // coordinates.
  if (XTranslateCoordinates(display, own, attributes.root, 0, 0, &x, &y, &child) == 0)
    return std::nullopt;
  return SDL_Rect{x, y, attributes.width, attributes.height};
#else
  (void)window;
  return std::nullopt;
#endif
}

std::optional<bool> window_manager_present(SDL_Window* window) {
#if defined(TOVARO_HAVE_X11) && defined(SDL_VIDEO_DRIVER_X11)
  auto x11 = x11_window(window);
  if (!x11) return std::nullopt;
  XWindowAttributes attributes;
  if (XGetWindowAttributes(x11->display, x11->window, &attributes) == 0) return std::nullopt;
  // True means "only if it exists": an atom nobody has created cannot name a property, so the
  // answer is a firm no.
  Atom check = XInternAtom(x11->display, "_NET_SUPPORTING_WM_CHECK", True);
  if (check == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  int status = XGetWindowProperty(x11->display, attributes.root, check, 0, 1, False, XA_WINDOW,
                                  &type, &format, &count, &after, &data);
  bool present = status == Success && type == XA_WINDOW && count == 1;
  // Xlib can allocate the buffer even when the type does not match, so it is freed whatever
  // `present` says.
  if (data != nullptr) XFree(data);
  return present;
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
