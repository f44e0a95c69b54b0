#pragma once
// QR codes as SVG images for phones to scan from the TV.
//
// `qr_svg` encodes `text` as a normal QR code at error-correction level M in the smallest
// version that holds it (numeric, alphanumeric and byte segments mixed where that saves bits;
// the mask chosen by the standard penalty rule) and draws it as one line of SVG: the code is
// drawn light on dark, modules "#6366f1" on a "#0f172a" background, with a quiet zone of 4
// modules. The module size u is `target_size` divided by the code's width plus the quiet zone
// (n modules), rounded up and at least 1, so the image is u × n pixels square.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "tovaro/qr_code/qr_code.hpp"

namespace tovaro::server {

using QrError = qr_code::QrError;

std::expected<std::string, QrError> qr_svg(std::string_view text, std::uint32_t target_size);

}  // namespace tovaro::server
