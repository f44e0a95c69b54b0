#include "ui/imgui_painter.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include <imgui.h>

#include "ui/faces.hpp"
#include "ui/theme.hpp"

namespace tovaro::overlay::ui {

namespace {

void text(const std::string& atlas_text) {
  ImGui::TextUnformatted(atlas_text.data(), atlas_text.data() + atlas_text.size());
}

ImU32 im_colour(Rgba rgba) {
  return ImU32(rgba);
}  // both are R in the lowest byte

// The size a shaped picture is drawn at: its pixels in the current font's scale.
ImVec2 drawn_size(const ShapedTextures::Texture& picture) {
  float scale = ImGui::GetFontSize() / ImGui::GetFont()->FontSize;
  return ImVec2(float(picture.width) * scale, float(picture.height) * scale);
}

}  // namespace

ShapedTextures::Texture ImGuiPainter::shaped(std::string_view text, ImU32 colour) {
  if (!needs_shaping(text)) return {};
  return shaped_.texture(text, ImGui::GetFont()->FontSize, Rgba(colour));
}

void ImGuiPainter::space(float points) {
  if (column_top_) return;
  ImGui::Dummy(ImVec2(0, points * scale_));
}

void ImGuiPainter::header(std::string_view title, std::string_view status) {
  std::string title_text = fonts_.emoji.to_atlas_text(title);
  std::string status_text = fonts_.emoji.to_atlas_text(status);
  float row_top = ImGui::GetCursorPosY();
  ImGui::PushFont(fonts_.heading);
  float row_height = ImGui::GetTextLineHeight();
  text(title_text);
  ImGui::PopFont();
  ImGui::SameLine();
  float width = ImGui::CalcTextSize(status_text.data(), status_text.data() + status_text.size()).x;
  ImGui::SetCursorPosX(ImGui::GetWindowContentRegionMax().x - width);
  ImGui::SetCursorPosY(row_top + (row_height - ImGui::GetTextLineHeight()) / 2);
  text(status_text);
  ImGui::SetCursorPosY(row_top + row_height + ImGui::GetStyle().ItemSpacing.y);
}

void ImGuiPainter::separator(float points) {
  // A rule across the content only, inside the margins.
  ImGui::Dummy(ImVec2(0, points * scale_ / 2));
  ImVec2 at = ImGui::GetCursorScreenPos();
  float width = ImGui::GetContentRegionAvail().x;
  float thickness = std::max(1.0f, std::round(scale_));
  ImGui::GetWindowDrawList()->AddRectFilled(at, ImVec2(at.x + width, at.y + thickness),
                                            ImGui::GetColorU32(ImGuiCol_Separator));
  ImGui::Dummy(ImVec2(0, thickness));
  ImGui::Dummy(ImVec2(0, points * scale_ / 2));
}

void ImGuiPainter::label(std::string_view label_text, Tone tone) {
  column_top_ = false;
  if (auto picture = shaped(label_text, ImGui::GetColorU32(tone_colour(tone)));
      picture.id != ImTextureID{}) {
    ImGui::Image(picture.id, drawn_size(picture));
    return;
  }
  ImGui::PushStyleColor(ImGuiCol_Text, tone_colour(tone));
  text(fonts_.emoji.to_atlas_text(label_text));
  ImGui::PopStyleColor();
}

void ImGuiPainter::draw_tile(ImVec2 at, float side, const Face& face) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  ImVec2 end(at.x + side, at.y + side);
  Rgba colour = tile_colour(face.color ? std::optional<std::string>(*face.color) : std::nullopt);
  float rounding = std::round(side / 16);
  draw->AddRectFilled(at, end, im_colour(colour), rounding);
  ImTextureID texture = face.avatar ? faces_.texture(*face.avatar) : ImTextureID{};
  if (texture != ImTextureID{}) {
    draw->AddImage(texture, at, end);
    return;
  }
  std::string initial = fonts_.emoji.to_atlas_text(initial_of(face.name));
  ImFont* font = ImGui::GetFont();
  float size = ImGui::GetFontSize();
  ImVec2 extent =
      font->CalcTextSizeA(size, side, 0, initial.data(), initial.data() + initial.size());
  draw->AddText(
      font, size,
      ImVec2(at.x + std::round((side - extent.x) / 2), at.y + std::round((side - extent.y) / 2)),
      im_colour(ink_on(colour)), initial.data(), initial.data() + initial.size());
}

void ImGuiPainter::seat_row(std::string_view row_text, const std::optional<Face>& face) {
  column_top_ = false;
  float side = face_tile_size(ImGui::GetTextLineHeight());
  float gap = std::round(ImGui::GetStyle().ItemSpacing.x * 1.5f);
  ImVec2 at = ImGui::GetCursorScreenPos();
  if (face) draw_tile(at, side, *face);

  float wrap_at = ImGui::GetContentRegionAvail().x;
  if (column_ == 1) wrap_at = std::min(wrap_at, panel_width_ * first_column_share);
  float text_width = std::max(1.0f, wrap_at - side - gap);
  const ImU32 colour = ImGui::GetColorU32(tone_colour(Tone::plain));
  auto picture = shaped(row_text, colour);
  std::string atlas_text =
      picture.id != ImTextureID{} ? std::string() : fonts_.emoji.to_atlas_text(row_text);
  ImVec2 extent =
      picture.id != ImTextureID{}
          ? drawn_size(picture)
          : ImGui::CalcTextSize(atlas_text.data(), atlas_text.data() + atlas_text.size(), false,
                                text_width);
  ImVec2 text_at(at.x + side + gap, at.y + std::max(0.0f, std::round((side - extent.y) / 2)));
  if (picture.id != ImTextureID{}) {
    // A shaped line is not wrapped; what passes the column is cut at the column's edge.
    extent.x = std::min(extent.x, text_width);
    ImVec2 full = drawn_size(picture);
    ImGui::GetWindowDrawList()->AddImage(picture.id, text_at,
                                         ImVec2(text_at.x + extent.x, text_at.y + full.y),
                                         ImVec2(0, 0), ImVec2(extent.x / full.x, 1));
  } else {
    ImGui::GetWindowDrawList()->AddText(ImGui::GetFont(), ImGui::GetFontSize(), text_at, colour,
                                        atlas_text.data(), atlas_text.data() + atlas_text.size(),
                                        text_width);
  }
  ImGui::Dummy(ImVec2(side + gap + extent.x, std::max(side, extent.y)));
  // Seats are told apart by a little air between them.
  ImGui::Dummy(ImVec2(0, std::round(side / 10)));
}

std::optional<std::size_t> ImGuiPainter::button_row(std::span<const std::string_view> labels) {
  column_top_ = false;
  std::optional<std::size_t> clicked;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) ImGui::SameLine();
    ImGui::PushID(next_id_++);
    if (ImGui::Button(fonts_.emoji.to_atlas_text(labels[i]).c_str())) clicked = i;
    ImGui::PopID();
  }
  return clicked;
}

float ImGuiPainter::row_height() const {
  return std::round(ImGui::GetTextLineHeight() + 2 * ImGui::GetStyle().FramePadding.y);
}

bool ImGuiPainter::selectable(std::string_view row_text, bool selected, Tone tone) {
  column_top_ = false;
  const ImGuiStyle& style = ImGui::GetStyle();
  float height = row_height();
  float pitch = height + style.ItemSpacing.y;
  ImVec2 at = ImGui::GetCursorScreenPos();
  float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  // An invisible button: the row looks the same under the mouse as elsewhere, so only the
  // controller's selection stands out.
  ImGui::PushID(next_id_++);
  bool clicked = ImGui::InvisibleButton("##row", ImVec2(width, height));
  ImGui::PopID();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  if (selected) {
    ImVec2 end(at.x + width, at.y + height);
    draw->AddRectFilled(at, end, ImGui::GetColorU32(selection_fill), style.FrameRounding);
    draw->AddRect(at, end, ImGui::GetColorU32(selection_edge), style.FrameRounding, 0,
                  std::max(2.0f, std::round(2 * scale_)));
  }
  const ImVec2 text_at(at.x + style.FramePadding.x, at.y + style.FramePadding.y);
  const ImU32 colour = ImGui::GetColorU32(tone_colour(tone));
  if (auto picture = shaped(row_text, colour); picture.id != ImTextureID{}) {
    ImVec2 size = drawn_size(picture);
    draw->AddImage(picture.id, text_at, ImVec2(text_at.x + size.x, text_at.y + size.y));
  } else {
    std::string atlas_text = fonts_.emoji.to_atlas_text(row_text);
    draw->AddText(text_at, colour, atlas_text.data(), atlas_text.data() + atlas_text.size());
  }

  // Keep the selected row whole in view, scrolling by whole rows.
  if (selected && scroll_height_ > 0) {
    float top = float(scroll_row_) * pitch;
    float scroll = ImGui::GetScrollY();
    if (top < scroll) {
      ImGui::SetScrollY(top);
    } else if (top + height > scroll + scroll_height_ + 0.5f) {
      ImGui::SetScrollY(top + height - scroll_height_);
    }
  }
  ++scroll_row_;
  return clicked;
}

void ImGuiPainter::begin_scroll_area(Reserve below, std::size_t rows) {
  column_top_ = false;
  const ImGuiStyle& style = ImGui::GetStyle();
  float reserved =
      below.points * scale_ + float(below.label_lines) * ImGui::GetTextLineHeightWithSpacing() +
      float(below.button_rows) * ImGui::GetFrameHeightWithSpacing() + style.ItemSpacing.y;
  float pitch = row_height() + style.ItemSpacing.y;
  float room = ImGui::GetContentRegionAvail().y - reserved;
  std::size_t fit =
      std::max<std::size_t>(1, std::size_t(std::floor((room + style.ItemSpacing.y) / pitch)));
  std::size_t shown = std::clamp<std::size_t>(rows, 1, fit);
  scroll_height_ = float(shown) * pitch - style.ItemSpacing.y;
  scroll_row_ = 0;
  ImGui::PushID(next_id_++);
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoBackground;
  if (shown >= rows) flags |= ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
  ImGui::BeginChild("##scroll", ImVec2(0, scroll_height_), false, flags);
}

void ImGuiPainter::end_scroll_area() {
  ImGui::EndChild();
  ImGui::PopID();
  scroll_height_ = 0;
}

void ImGuiPainter::begin_column() {
  if (column_ == 0) {
    columns_top_ = ImGui::GetCursorScreenPos().y;
    panel_width_ = ImGui::GetContentRegionAvail().x;
  } else {
    // The next column starts a wide gap to the right of the one before, at the same top.
    ImGui::SetCursorScreenPos(
        ImVec2(column_right_ + std::round(panel_width_ * 0.04f), columns_top_));
  }
  ++column_;
  column_top_ = true;
  ImGui::BeginGroup();
  if (column_ == 1) {
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + panel_width_ * first_column_share);
  } else {
    ImGui::PushTextWrapPos(0);
  }
}

void ImGuiPainter::end_column() {
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
  column_right_ = ImGui::GetItemRectMax().x;
  column_top_ = false;
}

}  // namespace tovaro::overlay::ui
