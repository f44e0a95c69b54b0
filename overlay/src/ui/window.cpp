#include "ui/window.hpp"

#include <SDL.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include "ui/gl.hpp"
#include "ui/imgui_painter.hpp"
#include "ui/native_window.hpp"
#include "ui/screenshot.hpp"
#include "ui/theme.hpp"

namespace tovaro::overlay::ui {

namespace {

// How many frames a window manager may take to act on a full-screen request before the
// window covers the display by itself.
constexpr int full_screen_grace_frames = 30;

std::string sdl_failure(std::string_view what) {
  return std::string(what) + ": " + SDL_GetError();
}

bool covers(SDL_Window* window, const SDL_Rect& display) {
  SDL_Rect r = window_rect(window);
  return r.x <= display.x && r.y <= display.y && r.x + r.w >= display.x + display.w &&
         r.y + r.h >= display.y + display.h;
}

}  // namespace

struct Window::Impl {
  explicit Impl(WindowOptions window_options)
      : options(std::move(window_options)), atlas(options.texts, options.font_files) {}

  WindowOptions options;
  SDL_Window* window = nullptr;
  SDL_GLContext gl = nullptr;
  bool sdl_video = false;
  bool imgui = false;
  bool imgui_sdl = false;
  bool imgui_gl = false;
  FontAtlas atlas;
  float pixel_ratio = 1;  // drawable pixels per window point when the fonts were built
  int points_height = 0;  // the panel's height in points when the fonts were built
  std::unique_ptr<PanelPictures> pictures;  // made by the first frame drawn
  std::vector<PlacedPart> placed;
  bool small = false;
  bool controller_in_use = false;
  bool cursor_hidden = false;

  // Full screen: frames since the request while it has not yet covered the display, and
  // whether the window covers the display by itself instead.
  int full_screen_wait = 0;
  bool borderless_cover = false;
  bool cover_confirmed = false;  // until the window next moves or changes size

  bool last_picture_shown = false;
  bool picture_stale = true;  // exposed or resized since the last picture
  std::uint64_t presented = 0;
  std::optional<std::filesystem::path> screenshot_path;
  std::optional<std::expected<void, std::string>> screenshot_result;

  ~Impl() {
    pictures.reset();  // while the GL context is still there
    if (imgui_gl) ImGui_ImplOpenGL3_Shutdown();
    if (imgui_sdl) ImGui_ImplSDL2_Shutdown();
    if (imgui) ImGui::DestroyContext();
    if (gl) SDL_GL_DeleteContext(gl);
    if (window) SDL_DestroyWindow(window);
    if (sdl_video) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  // The height the panel is drawn at: the window's while shown; before that the display's in
  // normal mode (it will go full screen) and the window's own in small mode.
  int panel_height(bool shown) const {
    int w = 0, h = 0;
    SDL_GetWindowSize(window, &w, &h);
    if (shown || small) return h > 0 ? h : window_height;
    SDL_DisplayMode mode;
    int display = SDL_GetWindowDisplayIndex(window);
    if (SDL_GetDesktopDisplayMode(display < 0 ? 0 : display, &mode) == 0 && mode.h > 0)
      return mode.h;
    return window_height;
  }

  float current_pixel_ratio() const {
    int w = 0, h = 0, dw = 0, dh = 0;
    SDL_GetWindowSize(window, &w, &h);
    SDL_GL_GetDrawableSize(window, &dw, &dh);
    return h > 0 && dh > 0 ? float(dh) / float(h) : 1.0f;
  }

  // Fonts are built between frames, when the atlas says so, for the panel's height: the
  // height it will have before the first frame, and its height while shown afterwards.
  void refresh_fonts(bool shown) {
    bool first = atlas.fonts().built_for_height == 0;
    int points = first || shown ? panel_height(shown) : points_height;
    float ratio = current_pixel_ratio();
    int height = int(std::lround(float(points) * ratio));
    if (!atlas.build_due(height, std::chrono::steady_clock::now())) return;
    // The renderer makes its first font texture by itself in its first frame.
    if (!first) ImGui_ImplOpenGL3_DestroyFontsTexture();
    atlas.build(*ImGui::GetIO().Fonts, height);
    pixel_ratio = ratio;
    points_height = points;
    ImGui::GetIO().FontGlobalScale = 1.0f / ratio;
    apply_theme(ImGui::GetStyle(), float(points) / float(window_height));
    if (!first) ImGui_ImplOpenGL3_CreateFontsTexture();
  }

  // The mouse cursor is hidden while the overlay is shown and a controller was used last.
  void update_cursor(bool shown) {
    bool hide = shown && controller_in_use;
    if (hide == cursor_hidden) return;
    SDL_ShowCursor(hide ? SDL_DISABLE : SDL_ENABLE);
    cursor_hidden = hide;
  }

  void cover_by_itself(const SDL_Rect& display) {
    if ((SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) != 0)
      SDL_SetWindowFullscreen(window, 0);
    SDL_SetWindowBordered(window, SDL_FALSE);
    SDL_SetWindowPosition(window, display.x, display.y);
    SDL_SetWindowSize(window, display.w, display.h);
    borderless_cover = true;
  }

  // Full screen through the window manager; without one (a bare X server), or when it ignores
  // the request, a borderless window at the display's place and size instead. Once the
  // display is covered nothing is asked again until the window moves or changes size.
  void make_full_screen() {
    if (cover_confirmed) return;
    SDL_Rect display;
    int index = SDL_GetWindowDisplayIndex(window);
    if (SDL_GetDisplayBounds(index < 0 ? 0 : index, &display) != 0) return;
    if (covers(window, display)) {
      cover_confirmed = true;
      full_screen_wait = 0;
      return;
    }
    if (borderless_cover || window_manager_present(window) == false) {
      cover_by_itself(display);
      return;
    }
    if ((SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) == 0) {
      SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
      full_screen_wait = 0;
      return;
    }
    if (++full_screen_wait >= full_screen_grace_frames) cover_by_itself(display);
  }

  void window_commands(bool shown) {
    Uint32 flags = SDL_GetWindowFlags(window);
    if (shown) {
      if ((flags & SDL_WINDOW_SHOWN) == 0) SDL_ShowWindow(window);
      if ((flags & SDL_WINDOW_INPUT_FOCUS) == 0) {
        SDL_RaiseWindow(window);
        SDL_SetWindowInputFocus(window);
      }
      if (!small) make_full_screen();
    } else if (small && (flags & SDL_WINDOW_SHOWN) != 0) {
      SDL_HideWindow(window);
    }
  }

  // The panel fills the window; what it draws keeps inside title-safe margins of 5 % of the
  // window's width and height.
  void draw_panel(const std::function<void(Painter&)>& panel) {
    const ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                       ImGuiWindowFlags_NoSavedSettings |
                                       ImGuiWindowFlags_NoBringToFrontOnFocus;
    ImVec2 margins(std::round(io.DisplaySize.x * title_safe_margin),
                   std::round(io.DisplaySize.y * title_safe_margin));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, margins);
    ImGui::Begin("##tovaro-panel", nullptr, flags);
    ImGui::PopStyleVar();
    ImGui::PushFont(atlas.fonts().body);
    placed.clear();
    if (!pictures) pictures = std::make_unique<PanelPictures>(options.font_files);
    ImGuiPainter painter(atlas.fonts(), *pictures, float(points_height) / float(window_height),
                         &placed);
    panel(painter);
    ImGui::PopFont();
    ImGui::End();
  }

  void present() {
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(window, &w, &h);
    glViewport(0, 0, w, h);
    glClearColor(srgb_encoded(clear_colour[0]), srgb_encoded(clear_colour[1]),
                 srgb_encoded(clear_colour[2]), clear_colour[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    if (screenshot_path) {
      screenshot_result = write_png_of_back_buffer(*screenshot_path, w, h);
      screenshot_path.reset();
    }
    SDL_GL_SwapWindow(window);
    ++presented;
  }
};

Window::Window(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Window::~Window() = default;

std::expected<std::unique_ptr<Window>, std::string> Window::create(WindowOptions options) {
  auto impl = std::make_unique<Impl>(std::move(options));

  SDL_SetHint(SDL_HINT_APP_NAME, std::string(window_title).c_str());
  // After hiding in normal mode the window stays full screen under the game; it must not
  // minimise itself when the game takes the focus.
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
    return std::unexpected(sdl_failure("cannot start SDL video"));
  impl->sdl_video = true;

#if defined(__APPLE__)
  const char* glsl_version = "#version 150";
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_FORWARD_COMPATIBLE_FLAG);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
#else
  const char* glsl_version = "#version 130";
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
#endif
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);

  impl->window = SDL_CreateWindow(
      std::string(window_title).c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
      window_width, window_height,
      SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (impl->window == nullptr) return std::unexpected(sdl_failure("cannot create the window"));
  impl->gl = SDL_GL_CreateContext(impl->window);
  if (impl->gl == nullptr) return std::unexpected(sdl_failure("cannot create the OpenGL context"));
  SDL_GL_MakeCurrent(impl->window, impl->gl);
  // Frames are paced by the caller; presenting must never wait for the display.
  SDL_GL_SetSwapInterval(0);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  impl->imgui = true;
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // the overlay keeps nothing on disk
  io.LogFilename = nullptr;
  // The window shows and hides the cursor itself (see update_cursor).
  io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
  if (!ImGui_ImplSDL2_InitForOpenGL(impl->window, impl->gl))
    return std::unexpected(std::string("cannot start ImGui's SDL backend"));
  impl->imgui_sdl = true;
  if (!ImGui_ImplOpenGL3_Init(glsl_version))
    return std::unexpected(std::string("cannot start ImGui's OpenGL backend"));
  impl->imgui_gl = true;

  return std::unique_ptr<Window>(new Window(std::move(impl)));
}

bool Window::poll(const std::function<void(const SDL_Event&)>& pass) {
  bool open = true;
  Uint32 own_id = SDL_GetWindowID(impl_->window);
  SDL_Event event;
  while (SDL_PollEvent(&event) != 0) {
    ImGui_ImplSDL2_ProcessEvent(&event);
    switch (event.type) {
      case SDL_QUIT:
        open = false;
        break;
      case SDL_WINDOWEVENT:
        if (event.window.windowID != own_id) break;
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) open = false;
        if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
            event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
            event.window.event == SDL_WINDOWEVENT_SHOWN)
          impl_->picture_stale = true;
        if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
            event.window.event == SDL_WINDOWEVENT_MOVED ||
            event.window.event == SDL_WINDOWEVENT_HIDDEN)
          impl_->cover_confirmed = false;
        break;
      case SDL_CONTROLLERBUTTONDOWN:
      case SDL_JOYBUTTONDOWN:
      case SDL_JOYHATMOTION:
        impl_->controller_in_use = true;
        break;
      case SDL_MOUSEMOTION:
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEWHEEL:
        impl_->controller_in_use = false;
        break;
      default:
        break;
    }
    if (pass) pass(event);
  }
  return open;
}

void Window::finish(bool shown, bool small, const std::function<void(Painter&)>& panel) {
  Impl& w = *impl_;
  w.small = small;
  w.window_commands(shown);
  w.refresh_fonts(shown);
  w.update_cursor(shown);

  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplSDL2_NewFrame();
  ImGui::NewFrame();
  if (shown && panel) w.draw_panel(panel);
  ImGui::Render();

  bool visible = (SDL_GetWindowFlags(w.window) & SDL_WINDOW_SHOWN) != 0;
  bool changes = shown || w.last_picture_shown || w.picture_stale || w.screenshot_path;
  if (visible && changes) {
    w.present();
    w.last_picture_shown = shown;
    w.picture_stale = false;
  }
  if (shown && panel && w.pictures) w.pictures->sweep();
}

void Window::set_party_texts(const std::vector<std::string_view>& texts) {
  impl_->atlas.set_party_texts(texts);
}

const std::vector<PlacedPart>& Window::panel_parts() const {
  return impl_->placed;
}

void Window::request_screenshot(std::filesystem::path path) {
  impl_->screenshot_path = std::move(path);
  impl_->screenshot_result.reset();
}

std::optional<std::expected<void, std::string>> Window::take_screenshot_result() {
  return std::exchange(impl_->screenshot_result, std::nullopt);
}

SDL_Window* Window::sdl_window() const {
  return impl_->window;
}
const Fonts& Window::fonts() const {
  return impl_->atlas.fonts();
}
std::vector<std::string> Window::font_problems() const {
  return impl_->atlas.fonts().problems;
}
AtlasStats Window::atlas_stats() const {
  return impl_->atlas.stats(*ImGui::GetIO().Fonts);
}
std::size_t Window::shaped_textures_held() const {
  return impl_->pictures ? impl_->pictures->shaped.held() : 0;
}
std::size_t Window::face_textures_made() const {
  return impl_->pictures ? impl_->pictures->faces.made() : 0;
}
std::size_t Window::face_textures_held() const {
  return impl_->pictures ? impl_->pictures->faces.held() : 0;
}
float Window::pixel_ratio() const {
  return impl_->pixel_ratio;
}
std::uint64_t Window::presented() const {
  return impl_->presented;
}

}  // namespace tovaro::overlay::ui
