#pragma once
// The HTTP rules of the static-file service that no library here provides: single byte
// ranges, HTTP dates and content types by file extension.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovaro::server::static_http {

struct RangeRequest {
  enum class Kind {
    whole,          // no usable Range header: send the whole file with 200
    partial,        // send [first, first + length) with 206
    unsatisfiable,  // 416 with "bytes */{size}"
  };
  Kind kind = Kind::whole;
  std::uint64_t first = 0;
  std::uint64_t length = 0;
};

// Reads a Range header value against a file of `size` bytes. One range is understood:
// "bytes=a-b", "bytes=a-" and "bytes=-n". A header naming several ranges, another unit, or
// something that does not parse is ignored (the whole file is sent), as HTTP allows.
RangeRequest parse_range(std::string_view value, std::uint64_t size);

// IMF-fixdate, e.g. "Sun, 06 Nov 1994 08:49:37 GMT".
std::string http_date(std::time_t time);

// The three date forms HTTP recipients accept (IMF-fixdate, RFC 850, asctime); nothing for
// anything else.
std::optional<std::time_t> parse_http_date(std::string_view text);

// A content type guessed from the extension, "application/octet-stream" when unknown.
std::string_view content_type_for(const std::filesystem::path& file);

}  // namespace tovaro::server::static_http
