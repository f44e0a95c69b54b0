/*
 * Fills an ImGui style with the theme's sizes and colours, taking its text colours from the tone
 * lookup, and separately converts single linear channels to sRGB.
 */
#include "ui/theme.hpp"

#include <cmath>

namespace tovaro::overlay::ui {

ImVec4 tone_colour(Tone tone) {
  switch (tone) {
    case Tone::weak:
      return ImVec4(0.58f, 0.60f, 0.64f, 1.0f);
    case Tone::strong:
      return ImVec4(1.0f, 1.0f, 1.0f, 1.0f);
    case Tone::plain:
      break;
  }
  return ImVec4(0.88f, 0.89f, 0.91f, 1.0f);
}

void apply_theme(ImGuiStyle& style, float scale) {
  // Starting from defaults keeps repeated calls from scaling sizes that were already scaled.
  style = ImGuiStyle();
  ImGui::StyleColorsDark(&style);
  style.WindowPadding = ImVec2(0, 0);
  style.WindowRounding = 0;
  style.WindowBorderSize = 0;
  style.ItemSpacing = ImVec2(12, 4);
  style.FramePadding = ImVec2(16, 8);
  style.ScrollbarSize = 10;
  style.ScrollbarRounding = 5;
  style.FrameRounding = 6;
  // Must follow the sizes above, as it multiplies what is set by then and rounds down: at scale
  // 1.35 a frame padding of 16 becomes 21.
  style.ScaleAllSizes(scale);
  style.Colors[ImGuiCol_WindowBg] = panel_fill;
  style.Colors[ImGuiCol_Text] = tone_colour(Tone::plain);
  style.Colors[ImGuiCol_TextDisabled] = tone_colour(Tone::weak);
  style.Colors[ImGuiCol_Separator] = ImVec4(0.35f, 0.37f, 0.42f, 1.0f);
  style.Colors[ImGuiCol_Header] = selection_fill;
  style.Colors[ImGuiCol_HeaderHovered] = selection_fill;
  style.Colors[ImGuiCol_HeaderActive] = selection_fill;
  style.Colors[ImGuiCol_Button] = ImVec4(0.20f, 0.23f, 0.29f, 1.0f);
  style.Colors[ImGuiCol_ButtonHovered] = style.Colors[ImGuiCol_Button];
  style.Colors[ImGuiCol_ButtonActive] = ImVec4(0.28f, 0.32f, 0.40f, 1.0f);
  style.Colors[ImGuiCol_ScrollbarBg] = ImVec4(0, 0, 0, 0);
  style.Colors[ImGuiCol_ScrollbarGrabHovered] = style.Colors[ImGuiCol_ScrollbarGrab];
}

float srgb_encoded(float linear) {
  // Zero and negative input stay on this straight segment, so pow never gets a negative base; 0.02
  // takes the curve below and gives about 0.152.
  if (linear <= 0.0031308f) return 12.92f * linear;
  return 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
}

}  // namespace tovaro::overlay::ui
