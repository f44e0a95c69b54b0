#pragma once
// QR codes as a grid of modules, for whoever draws them (the server's SVG images, the TV's
// join code).
//
// `encode_qr` encodes `text` as a normal QR code (not Micro QR) at error-correction level M
// in the smallest version that holds it, with numeric, alphanumeric and byte segments mixed
// where that saves bits and the mask chosen by the standard's penalty rule.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tovaro::qr_code {

// Light modules a reader needs around the code on every side.
inline constexpr int quiet_zone = 4;

struct QrError {
  enum class Kind {
    too_long,  // no QR version holds the text at level M
    failed,    // the encoder failed for another reason (for example, out of memory)
  };
  Kind kind;
  std::string reason;  // plain text, fit for a reply body
};

// The code's modules without the quiet zone: `width` × `width`, row by row from the top.
struct QrMatrix {
  int width = 0;
  std::vector<std::uint8_t> modules;  // 1 for a dark module, 0 for a light one

  bool dark(int row, int column) const {
    return modules[static_cast<std::size_t>(row) * static_cast<std::size_t>(width) +
                   static_cast<std::size_t>(column)] != 0;
  }
  friend bool operator==(const QrMatrix&, const QrMatrix&) = default;
};

std::expected<QrMatrix, QrError> encode_qr(std::string_view text);

}  // namespace tovaro::qr_code
