#pragma once
// The painter that draws with Dear ImGui into the current window, in the overlay's fonts.

#include <string_view>
#include <vector>

#include "ui/fonts.hpp"
#include "ui/frame_textures.hpp"
#include "ui/painter.hpp"
#include "ui/shaped_text.hpp"

namespace tovaro::overlay::ui {

// The share of the panel's width the first column takes at most; longer lines wrap.
inline constexpr float first_column_share = 0.44f;

// Where a frame put one of the panel's parts, in window points: what drew it ("header",
// "label", "seat", "progress", "buttons", "votes", "shelf", "join") and its rectangle.
struct PlacedPart {
  std::string_view what;
  float left = 0, top = 0, right = 0, bottom = 0;
};

// The side in pixels of the QR code of `modules` modules a side (quiet zone included) in a
// window `window_height` pixels tall: whole pixels per module, at least a quarter of the height.
int join_code_side(int modules, float window_height);

// What the painter draws besides the atlas's text: the guests' faces and the texts that need
// shaping, each a texture of the frames that draw it.
struct PanelPictures {
  explicit PanelPictures(const FontFiles& files) : shaper(files) {}
  void sweep() {
    faces.sweep();
    shaped.sweep();
  }

  FrameTextures faces;
  FrameTextures shaped{max_shaped_textures};
  TextShaper shaper;
};

class ImGuiPainter final : public Painter {
 public:
  // `scale` is pixels per point. `fonts` and `pictures` must outlive the painter; each part
  // drawn is recorded in `placed` when one is given.
  ImGuiPainter(const Fonts& fonts, PanelPictures& pictures, float scale,
               std::vector<PlacedPart>* placed = nullptr)
      : fonts_(fonts), pictures_(pictures), scale_(scale), placed_(placed) {}

  void space(float points) override;
  void header(std::string_view title, std::string_view status) override;
  void separator(float points) override;
  void label(std::string_view text, Tone tone) override;
  void seat_row(std::string_view text, const std::optional<Face>& face) override;
  void progress(float fraction, std::string_view text) override;
  std::optional<std::size_t> button_row(std::span<const std::string_view> labels) override;
  std::optional<std::size_t> vote_row(std::span<const VoteChoice> choices) override;
  void join_block(std::string_view caption, std::string_view address, std::string_view hint,
                  const qr_code::QrMatrix* code) override;
  bool selectable(std::string_view text, bool selected, Tone tone) override;
  void begin_scroll_area(Reserve below, std::size_t rows) override;
  void end_scroll_area() override;
  void begin_column() override;
  void end_column() override;

 private:
  float row_height() const;
  void draw_tile(ImVec2 at, float side, const Face& face);
  // Records the last item's rectangle as `what`.
  void place(std::string_view what);
  void place(std::string_view what, ImVec2 min, ImVec2 max);
  // The texture of a face; null when `avatar` holds none.
  ImTextureID face_texture(std::string_view avatar);
  // A text that needs shaping, as a picture in the current font's size and `colour`; a null
  // id when it needs none (or no more pictures can be held), so the atlas draws it.
  FrameTextures::Texture shaped(std::string_view text, ImU32 colour);
  // Draws `text` in the current font and `colour` with its top left at `at`, moved down to be
  // centred in a row `row_height` tall: shaped, cut at `width`, when it needs shaping, and
  // otherwise from the atlas, wrapped at `width` (0: neither). Returns the size it takes.
  ImVec2 draw_text(std::string_view text, ImVec2 at, ImU32 colour, float width,
                   float row_height = 0);

  const Fonts& fonts_;
  PanelPictures& pictures_;
  float scale_;
  std::vector<PlacedPart>* placed_;
  int next_id_ = 0;
  float column_floor_ = 0;   // the top of a block at the bottom of the column, or 0
  int column_ = 0;           // columns begun so far
  bool column_top_ = false;  // nothing drawn yet in the current column
  float columns_top_ = 0;    // where the columns start, in screen coordinates
  float column_right_ = 0;   // the right edge of the last column ended
  float panel_width_ = 0;    // the content's width
  // The scrolling area being drawn: its height, the rows drawn so far.
  float scroll_height_ = 0;
  std::size_t scroll_row_ = 0;
};

}  // namespace tovaro::overlay::ui
