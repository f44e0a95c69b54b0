#pragma once
// The overlay's look: a dark theme sized for a TV, and the colours of the three text tones.

#include <imgui.h>

#include "ui/painter.hpp"

namespace tovaro::overlay::ui {

// Clear colour of the window, as linear RGBA.
inline constexpr float clear_colour[4] = {0.02f, 0.02f, 0.02f, 1.0f};

// Fill of the panel: premultiplied RGBA (0, 0, 0, 235).
inline const ImVec4 panel_fill = {0.0f, 0.0f, 0.0f, 235.0f / 255.0f};

ImVec4 tone_colour(Tone tone);

// Dark colours, no window padding, rounding, border or shadow; every size in points scaled
// to pixels by `scale`.
void apply_theme(ImGuiStyle& style, float scale);

}  // namespace tovaro::overlay::ui
