#pragma once
// The overlay's look: a dark theme sized for a TV, and the colours of the three text tones.

#include <imgui.h>

#include "ui/painter.hpp"

namespace tovaro::overlay::ui {

// What the panel keeps clear at each edge, as a share of the window's width and height: the
// title-safe area of a TV.
inline constexpr float title_safe_margin = 0.05f;

// Clear colour of the window, as linear RGBA.
inline constexpr float clear_colour[4] = {0.02f, 0.02f, 0.02f, 1.0f};

// A linear colour channel encoded for the window's framebuffer, which holds sRGB-encoded
// values as every colour of the theme is (the framebuffer does no conversion of its own).
float srgb_encoded(float linear);

// The shelf's selected row: a strong blue fill with a light edge, seen across a room.
inline const ImVec4 selection_fill = {0.13f, 0.39f, 0.91f, 1.0f};
inline const ImVec4 selection_edge = {0.80f, 0.88f, 1.0f, 1.0f};

// Fill of the panel: premultiplied RGBA (0, 0, 0, 235).
inline const ImVec4 panel_fill = {0.0f, 0.0f, 0.0f, 235.0f / 255.0f};

ImVec4 tone_colour(Tone tone);

// Dark colours, no window padding, rounding, border or shadow, no hover look (the mouse never
// looks like the controller's selection); every size in points scaled by `scale`.
void apply_theme(ImGuiStyle& style, float scale);

}  // namespace tovaro::overlay::ui
