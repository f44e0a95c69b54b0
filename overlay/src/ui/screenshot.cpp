/*
 * Copies the back buffer into memory and writes it as a PNG, returning a message for each step
 * that fails. The picture must be drawn but not yet swapped, since a swap leaves the back buffer's
 * content undefined.
 */
#include "ui/screenshot.hpp"

#include <cstdint>
#include <system_error>
#include <vector>

#include <stb_image_write.h>

#include "ui/gl.hpp"

namespace tovaro::overlay::ui {

std::expected<void, std::string> write_png_of_back_buffer(const std::filesystem::path& path,
                                                          int width, int height) {
  if (width <= 0 || height <= 0) return std::unexpected(std::string("nothing to capture"));
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  if (ec)
    return std::unexpected("cannot create " + path.parent_path().string() + ": " + ec.message());

  std::vector<std::uint8_t> pixels(std::size_t(width) * height * 3);
  // Rows are packed without gaps, as the buffer's size assumes. With OpenGL's default alignment of
  // 4, a width of 5 would take 16 bytes a row instead of 15.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadBuffer(GL_BACK);
  glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
  if (glGetError() != GL_NO_ERROR)
    return std::unexpected(std::string("cannot read the picture back"));

  // OpenGL's rows run bottom to top.
  stbi_flip_vertically_on_write(1);
  if (stbi_write_png(path.c_str(), width, height, 3, pixels.data(), width * 3) == 0)
    return std::unexpected("cannot write " + path.string());
  return {};
}

}  // namespace tovaro::overlay::ui
