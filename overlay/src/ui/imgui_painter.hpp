#pragma once
// The painter that draws with Dear ImGui into the current window, in the overlay's fonts.

#include "ui/face_textures.hpp"
#include "ui/fonts.hpp"
#include "ui/painter.hpp"
#include "ui/shaped_text.hpp"

namespace tovaro::overlay::ui {

// The share of the panel's width the first column takes at most; longer lines wrap.
inline constexpr float first_column_share = 0.44f;

class ImGuiPainter final : public Painter {
 public:
  // `scale` is pixels per point. `fonts`, `faces` and `shaped` must outlive the painter.
  ImGuiPainter(const Fonts& fonts, FaceTextures& faces, ShapedTextures& shaped, float scale)
      : fonts_(fonts), faces_(faces), shaped_(shaped), scale_(scale) {}

  void space(float points) override;
  void header(std::string_view title, std::string_view status) override;
  void separator(float points) override;
  void label(std::string_view text, Tone tone) override;
  void seat_row(std::string_view text, const std::optional<Face>& face) override;
  std::optional<std::size_t> button_row(std::span<const std::string_view> labels) override;
  bool selectable(std::string_view text, bool selected, Tone tone) override;
  void begin_scroll_area(Reserve below, std::size_t rows) override;
  void end_scroll_area() override;
  void begin_column() override;
  void end_column() override;

 private:
  float row_height() const;
  void draw_tile(ImVec2 at, float side, const Face& face);
  // A text that needs shaping, as a picture in the current font's size and `colour`; a null
  // id when it needs none (or no more pictures can be held), so the atlas draws it.
  ShapedTextures::Texture shaped(std::string_view text, ImU32 colour);

  const Fonts& fonts_;
  FaceTextures& faces_;
  ShapedTextures& shaped_;
  float scale_;
  int next_id_ = 0;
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
