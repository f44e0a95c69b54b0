#include "ui/imgui_painter.hpp"

#include <algorithm>
#include <string>

#include <imgui.h>

#include "ui/theme.hpp"

namespace tovaro::overlay::ui {

namespace {

void text(const std::string& atlas_text) {
  ImGui::TextUnformatted(atlas_text.data(), atlas_text.data() + atlas_text.size());
}

}  // namespace

void ImGuiPainter::space(float points) { ImGui::Dummy(ImVec2(0, points * scale_)); }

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
  ImGui::Dummy(ImVec2(0, points * scale_ / 2));
  ImGui::Separator();
  ImGui::Dummy(ImVec2(0, points * scale_ / 2));
}

void ImGuiPainter::label(std::string_view label_text, Tone tone) {
  ImGui::PushStyleColor(ImGuiCol_Text, tone_colour(tone));
  text(fonts_.emoji.to_atlas_text(label_text));
  ImGui::PopStyleColor();
}

std::optional<std::size_t> ImGuiPainter::button_row(std::span<const std::string_view> labels) {
  std::optional<std::size_t> clicked;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) ImGui::SameLine();
    ImGui::PushID(next_id_++);
    if (ImGui::Button(fonts_.emoji.to_atlas_text(labels[i]).c_str())) clicked = i;
    ImGui::PopID();
  }
  return clicked;
}

bool ImGuiPainter::selectable(std::string_view row_text, bool selected, Tone tone) {
  // The row text is drawn on its own: a game title is outside text, and ImGui would read a
  // "##" inside a widget label as the start of an id.
  ImGui::PushID(next_id_++);
  ImVec2 at = ImGui::GetCursorPos();
  bool clicked = ImGui::Selectable("##row", selected, ImGuiSelectableFlags_None,
                                   ImVec2(0, ImGui::GetTextLineHeight()));
  if (selected && !ImGui::IsItemVisible()) ImGui::SetScrollHereY(0.5f);
  ImGui::SetCursorPos(at);
  label(row_text, tone);
  ImGui::PopID();
  return clicked;
}

void ImGuiPainter::begin_scroll_area(Reserve below) {
  const ImGuiStyle& style = ImGui::GetStyle();
  float reserved = below.points * scale_ + float(below.label_lines) * ImGui::GetTextLineHeightWithSpacing() +
                   float(below.button_rows) * ImGui::GetFrameHeightWithSpacing() + style.ItemSpacing.y;
  float height = std::max(ImGui::GetContentRegionAvail().y - reserved, ImGui::GetTextLineHeight());
  ImGui::PushID(next_id_++);
  ImGui::BeginChild("##scroll", ImVec2(0, height), false, ImGuiWindowFlags_NoBackground);
}

void ImGuiPainter::end_scroll_area() {
  ImGui::EndChild();
  ImGui::PopID();
}

}  // namespace tovaro::overlay::ui
