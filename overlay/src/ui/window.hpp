#pragma once
// The overlay's one native window: SDL2 with an OpenGL 3 context and Dear ImGui on top.
//
// A frame is: `poll` (hands every waiting SDL event to ImGui and to the caller), the caller's
// own state update, then `finish`, which applies the window commands for the overlay's
// visibility, draws the panel while the overlay is shown, and presents the picture. Frames are
// paced by the caller (see frame_loop.hpp).
//
// While shown the window is made visible, focused and, unless in small mode, full screen;
// the commands are repeated every frame and leave a window already in that state alone.
// Without a window manager (a bare X server) a full-screen request changes nothing, so the
// window then falls back to a borderless window at the display's origin and size. On hide,
// small mode makes the window invisible; normal mode leaves it as it is.
//
// The window asks for high-DPI drawing: fonts and pictures are made for the drawable's pixels
// and shown at the window's size in points. The mouse cursor hides while the overlay is shown
// and a controller was the last thing used, and comes back when the mouse moves.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/fonts.hpp"
#include "ui/imgui_painter.hpp"
#include "ui/painter.hpp"

union SDL_Event;
struct SDL_Window;

namespace tovaro::overlay::ui {

inline constexpr std::string_view window_title = "Tovaro";
inline constexpr int window_width = 1280;
inline constexpr int window_height = 800;

struct WindowOptions {
  // Every fixed text the panel can draw, so the fonts hold their characters.
  std::vector<std::string_view> texts;
  FontFiles font_files = system_font_files();
};

class Window {
 public:
  // Initialises SDL's video subsystem and ImGui and creates the window (invisible, 1280 × 800,
  // titled "Tovaro") and its OpenGL context. The error says what could not be made. The fonts
  // are built in the first frame, for the height the panel will have.
  static std::expected<std::unique_ptr<Window>, std::string> create(WindowOptions options);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Takes every waiting SDL event: ImGui gets each one, `pass` too. Returns false once the
  // window has been closed.
  bool poll(const std::function<void(const SDL_Event&)>& pass);

  // The party's texts the panel will draw (names, titles). The atlas is built again, between
  // frames, when they bring characters it lacks (see `FontAtlas`).
  void set_party_texts(const std::vector<std::string_view>& texts);

  // Applies the window commands for `shown` in normal or `small` mode, draws `panel` into the
  // full-window frame while shown, and presents. While hidden the picture is redrawn only
  // when it would differ from the last one presented or the window was exposed.
  void finish(bool shown, bool small, const std::function<void(Painter&)>& panel);

  // Where the last frame drawn while shown put the panel's parts.
  const std::vector<PlacedPart>& panel_parts() const;

  // Writes the next picture presented as a PNG file; `take_screenshot_result` tells how it went.
  void request_screenshot(std::filesystem::path path);
  std::optional<std::expected<void, std::string>> take_screenshot_result();

  SDL_Window* sdl_window() const;
  const Fonts& fonts() const;
  AtlasStats atlas_stats() const;
  // Face textures made so far, and held now.
  std::size_t face_textures_made() const;
  std::size_t face_textures_held() const;
  // Textures of shaped texts held now.
  std::size_t shaped_textures_held() const;
  // Drawable pixels per window point (2 on a Retina screen, 1 here).
  float pixel_ratio() const;
  // Problems met while building the fonts; the window still works with what it has.
  std::vector<std::string> font_problems() const;
  // Pictures actually drawn and presented so far.
  std::uint64_t presented() const;

 private:
  struct Impl;
  explicit Window(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovaro::overlay::ui
