#include "ui/theme.hpp"

namespace tovaro::overlay::ui {

ImVec4 tone_colour(Tone tone) {
  switch (tone) {
    case Tone::weak: return ImVec4(0.58f, 0.60f, 0.64f, 1.0f);
    case Tone::strong: return ImVec4(1.0f, 1.0f, 1.0f, 1.0f);
    case Tone::plain: break;
  }
  return ImVec4(0.88f, 0.89f, 0.91f, 1.0f);
}

void apply_theme(ImGuiStyle& style, float scale) {
  style = ImGuiStyle();
  ImGui::StyleColorsDark(&style);
  style.WindowPadding = ImVec2(0, 0);
  style.WindowRounding = 0;
  style.WindowBorderSize = 0;
  style.ItemSpacing = ImVec2(12, 4);
  style.FramePadding = ImVec2(16, 8);
  style.FrameRounding = 6;
  style.ScaleAllSizes(scale);
  style.Colors[ImGuiCol_WindowBg] = panel_fill;
  style.Colors[ImGuiCol_Text] = tone_colour(Tone::plain);
  style.Colors[ImGuiCol_TextDisabled] = tone_colour(Tone::weak);
  style.Colors[ImGuiCol_Separator] = ImVec4(0.35f, 0.37f, 0.42f, 1.0f);
  style.Colors[ImGuiCol_Header] = ImVec4(0.20f, 0.36f, 0.62f, 0.85f);
  style.Colors[ImGuiCol_HeaderHovered] = ImVec4(0.24f, 0.42f, 0.70f, 0.85f);
  style.Colors[ImGuiCol_HeaderActive] = ImVec4(0.26f, 0.46f, 0.76f, 1.0f);
}

}  // namespace tovaro::overlay::ui
