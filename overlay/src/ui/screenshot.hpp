#pragma once
// Saving what the window shows, for a person to look at.

#include <expected>
#include <filesystem>
#include <string>

namespace tovaro::overlay::ui {

// Reads the `width` × `height` picture in the current OpenGL context's back buffer and writes
// it to `path` as an RGB PNG file, creating the parent folders.
std::expected<void, std::string> write_png_of_back_buffer(const std::filesystem::path& path,
                                                          int width, int height);

}  // namespace tovaro::overlay::ui
