/*
 * Encodes the text, picks a whole number of pixels per module, then draws the dark modules as
 * squares in a single SVG path over one background rectangle. An encoder error is returned before
 * any drawing.
 */
#include "qr.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace tovaro::server {

namespace {

constexpr int quiet_zone = qr_code::quiet_zone;
constexpr std::string_view dark_colour = "#6366f1";
constexpr std::string_view light_colour = "#0f172a";

}  // namespace

std::expected<std::string, QrError> qr_svg(std::string_view text, std::uint32_t target_size) {
  auto code = qr_code::encode_qr(text);
  if (!code) return std::unexpected(code.error());

  const int width = code->width;
  const std::uint32_t n = static_cast<std::uint32_t>(width) + 2 * quiet_zone;
  // A 21-module code gives n = 29; for a target of 200, (200 + 28) / 29 is 7, so the side is 203.
  // A target of 0 still gives 1.
  const std::uint32_t u = std::max<std::uint32_t>(1, (target_size + n - 1) / n);
  const std::uint32_t side = u * n;

  std::string svg;
  svg.reserve(512 + static_cast<std::size_t>(width) * width * 16);
  auto out = std::back_inserter(svg);
  fmt::format_to(out,
                 "<?xml version=\"1.0\" standalone=\"yes\"?>"
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"{0}\" "
                 "height=\"{0}\" viewBox=\"0 0 {0} {0}\" shape-rendering=\"crispEdges\">"
                 "<rect x=\"0\" y=\"0\" width=\"{0}\" height=\"{0}\" fill=\"{1}\"/>"
                 "<path fill=\"{2}\" d=\"",
                 side, light_colour, dark_colour);
  for (int row = 0; row < width; ++row) {
    for (int column = 0; column < width; ++column) {
      if (!code->dark(row, column)) continue;
      const std::uint32_t x = (static_cast<std::uint32_t>(column) + quiet_zone) * u;
      const std::uint32_t y = (static_cast<std::uint32_t>(row) + quiet_zone) * u;
      // With u = 7 the top left module becomes "M28 28h7v7H28V28", a closed square.
      fmt::format_to(out, "M{0} {1}h{2}v{2}H{0}V{1}", x, y, u);
    }
  }
  svg += "\"/></svg>";
  return svg;
}

}  // namespace tovaro::server
