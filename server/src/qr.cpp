#include "qr.hpp"

#include <qrencode.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include <fmt/format.h>

namespace tovaro::server {

namespace {

constexpr int quiet_zone = 4;
constexpr std::string_view dark_colour = "#6366f1";
constexpr std::string_view light_colour = "#0f172a";

struct QrCodeFree {
  void operator()(QRcode* code) const { QRcode_free(code); }
};
using QrCodePtr = std::unique_ptr<QRcode, QrCodeFree>;

// The largest version holds at most this many bytes at any level; longer texts are refused
// before the encoder spends time on them.
constexpr std::size_t max_qr_bytes = 2953;

QrError too_long(std::string_view text) {
  return {QrError::Kind::too_long,
          fmt::format("Link too long for a QR code: {} bytes", text.size())};
}

// Encodes at level M in the smallest version. libqrencode splits a text into numeric,
// alphanumeric and byte segments on its own when hinted with byte mode (case kept); a text
// holding a NUL byte cannot pass through its C-string entry point and goes as one byte segment.
std::expected<QrCodePtr, QrError> encode(std::string_view text) {
  if (text.size() > max_qr_bytes) return std::unexpected(too_long(text));
  errno = 0;
  QRcode* code = nullptr;
  if (text.find('\0') == std::string_view::npos) {
    const std::string owned(text);
    code = QRcode_encodeString(owned.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
  } else {
    code = QRcode_encodeData(static_cast<int>(text.size()),
                             reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_M);
  }
  if (code != nullptr) return QrCodePtr(code);
  if (errno == ERANGE) return std::unexpected(too_long(text));
  return std::unexpected(QrError{QrError::Kind::failed, "QR encoding failed"});
}

}  // namespace

std::expected<std::string, QrError> qr_svg(std::string_view text, std::uint32_t target_size) {
  auto code = encode(text);
  if (!code) return std::unexpected(code.error());

  const int width = (*code)->width;
  const std::uint32_t n = static_cast<std::uint32_t>(width) + 2 * quiet_zone;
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
  const unsigned char* modules = (*code)->data;
  for (int row = 0; row < width; ++row) {
    for (int column = 0; column < width; ++column) {
      if ((modules[row * width + column] & 1) == 0) continue;
      const std::uint32_t x = (static_cast<std::uint32_t>(column) + quiet_zone) * u;
      const std::uint32_t y = (static_cast<std::uint32_t>(row) + quiet_zone) * u;
      fmt::format_to(out, "M{0} {1}h{2}v{2}H{0}V{1}", x, y, u);
    }
  }
  svg += "\"/></svg>";
  return svg;
}

}  // namespace tovaro::server
