#include "tovaro/qr_code/qr_code.hpp"

#include <qrencode.h>

#include <cerrno>
#include <memory>

namespace tovaro::qr_code {

namespace {

struct QrCodeFree {
  void operator()(QRcode* code) const { QRcode_free(code); }
};
using QrCodePtr = std::unique_ptr<QRcode, QrCodeFree>;

// The largest version holds at most this many bytes at any level; longer texts are refused
// before the encoder spends time on them.
constexpr std::size_t max_qr_bytes = 2953;

QrError too_long(std::string_view text) {
  return {QrError::Kind::too_long,
          "Link too long for a QR code: " + std::to_string(text.size()) + " bytes"};
}

}  // namespace

// libqrencode splits a text into numeric, alphanumeric and byte segments on its own when hinted
// with byte mode (case kept); a text holding a NUL byte cannot pass through its C-string entry
// point and goes as one byte segment.
std::expected<QrMatrix, QrError> encode_qr(std::string_view text) {
  if (text.size() > max_qr_bytes) return std::unexpected(too_long(text));
  errno = 0;
  QrCodePtr code;
  if (text.find('\0') == std::string_view::npos) {
    const std::string owned(text);
    code.reset(QRcode_encodeString(owned.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
  } else {
    code.reset(QRcode_encodeData(static_cast<int>(text.size()),
                                 reinterpret_cast<const unsigned char*>(text.data()), 0,
                                 QR_ECLEVEL_M));
  }
  if (!code) {
    if (errno == ERANGE) return std::unexpected(too_long(text));
    return std::unexpected(QrError{QrError::Kind::failed, "QR encoding failed"});
  }
  QrMatrix matrix;
  matrix.width = code->width;
  const auto cells = static_cast<std::size_t>(code->width) * static_cast<std::size_t>(code->width);
  matrix.modules.resize(cells);
  // Bit 0 of each of libqrencode's bytes is the module's colour; the rest is its bookkeeping.
  for (std::size_t i = 0; i < cells; ++i) matrix.modules[i] = code->data[i] & 1;
  return matrix;
}

}  // namespace tovaro::qr_code
