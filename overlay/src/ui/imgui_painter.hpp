#pragma once
// The painter that draws with Dear ImGui into the current window, in the overlay's fonts.

#include "ui/fonts.hpp"
#include "ui/painter.hpp"

namespace tovaro::overlay::ui {

class ImGuiPainter final : public Painter {
 public:
  // `scale` is pixels per point. `fonts` must outlive the painter.
  ImGuiPainter(const Fonts& fonts, float scale) : fonts_(fonts), scale_(scale) {}

  void space(float points) override;
  void header(std::string_view title, std::string_view status) override;
  void separator(float points) override;
  void label(std::string_view text, Tone tone) override;
  std::optional<std::size_t> button_row(std::span<const std::string_view> labels) override;
  bool selectable(std::string_view text, bool selected, Tone tone) override;
  void begin_scroll_area(Reserve below) override;
  void end_scroll_area() override;

 private:
  const Fonts& fonts_;
  float scale_;
  int next_id_ = 0;
};

}  // namespace tovaro::overlay::ui
