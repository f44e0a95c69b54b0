/*
 * Works out byte ranges, dates and content types for the static-file service, without opening
 * files or sending replies. The functions share no mutable state, so they can be called in any
 * order. Text from a request header is read strictly: a value that does not parse gives an empty
 * optional or a whole-file range, never an exception meant for the caller to handle.
 */
#include "static_files_http.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <iomanip>
#include <limits>
#include <locale>
#include <sstream>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/beast/core/string.hpp>
#include <fmt/format.h>

namespace tovaro::server::static_http {

namespace {

// A run of digits; values too large for 64 bits saturate, which keeps their meaning for a
// range (beyond any file).
std::optional<std::uint64_t> parse_count(std::string_view digits) {
  // The digit check comes before the conversion so that a huge number followed by other text is
  // refused here instead of saturating. Signs and spaces are refused too, so "bytes= 0-5" is read
  // as no usable range.
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec == std::errc::result_out_of_range) return std::numeric_limits<std::uint64_t>::max();
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

RangeRequest parse_range(std::string_view value, std::uint64_t size) {
  using Kind = RangeRequest::Kind;
  constexpr std::string_view unit = "bytes=";
  if (value.size() < unit.size() || !boost::algorithm::iequals(value.substr(0, unit.size()), unit))
    return {};
  const std::string_view ranges = value.substr(unit.size());
  if (ranges.find(',') != std::string_view::npos) return {};  // several ranges: whole file
  // The split is at the first dash, so "1-2-3" leaves "2-3" as the last part, which then fails to
  // parse.
  const auto dash = ranges.find('-');
  if (dash == std::string_view::npos) return {};
  const std::string_view first_text = ranges.substr(0, dash);
  const std::string_view last_text = ranges.substr(dash + 1);

  if (first_text.empty()) {  // "-n": the last n bytes
    const auto suffix = parse_count(last_text);
    if (!suffix) return {};
    if (*suffix == 0 || size == 0) return {Kind::unsatisfiable};
    // A suffix longer than the file means the whole file: "-1000" of 800 bytes gives first 0 and
    // length 800, still as a partial reply.
    const std::uint64_t length = std::min(*suffix, size);
    return {Kind::partial, size - length, length};
  }
  const auto first = parse_count(first_text);
  if (!first) return {};
  // An empty file must not compute 0 - 1, which would wrap to the largest value. The 0 used
  // instead never reaches a reply, because any first position is then unsatisfiable.
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!last_text.empty()) {
    const auto given = parse_count(last_text);
    if (!given || *given < *first) return {};
    last = std::min(last, *given);
  }
  if (*first >= size) return {Kind::unsatisfiable};
  // Both ends are inclusive, hence the + 1: "500-999" of 800 bytes has last cut to 799 and length
  // 300. The checks above ensure last is not below first.
  return {Kind::partial, *first, last - *first + 1};
}

namespace {

constexpr std::array<std::string_view, 7> day_names{"Sun", "Mon", "Tue", "Wed",
                                                    "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> month_names{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

std::string http_date(std::time_t time) {
  std::tm tm{};
  gmtime_r(&time, &tm);
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", day_names.at(tm.tm_wday),
                     tm.tm_mday, month_names.at(tm.tm_mon), tm.tm_year + 1900, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

std::optional<std::time_t> parse_http_date(std::string_view text) {
  if (text.size() > 64) return std::nullopt;
  // The C locale's day and month names are exactly HTTP's.
  for (const char* format :
       {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %d %H:%M:%S %Y"}) {
    std::istringstream in{std::string(text)};
    in.imbue(std::locale::classic());
    std::tm tm{};
    in >> std::get_time(&tm, format);
    if (in.fail()) continue;
    in >> std::ws;
    // Text left over after the date rejects the format. Only eof is tested, since skipping
    // whitespace at the end of the stream may also set the fail bit.
    if (!in.eof()) continue;
    const std::time_t time = timegm(&tm);
    // timegm reports failure as -1, so the second before the epoch is refused as well.
    if (time == static_cast<std::time_t>(-1)) continue;
    return time;
  }
  return std::nullopt;
}

std::string_view content_type_for(const std::filesystem::path& file) {
  struct Entry {
    std::string_view extension;
    std::string_view type;
  };
  // The size must equal the number of rows. A spare, empty row would match a file without an
  // extension and give it an empty type.
  static constexpr std::array<Entry, 28> types{{
      {".html", "text/html"},        {".htm", "text/html"},       {".css", "text/css"},
      {".js", "text/javascript"},    {".mjs", "text/javascript"}, {".json", "application/json"},
      {".map", "application/json"},  {".txt", "text/plain"},      {".xml", "text/xml"},
      {".svg", "image/svg+xml"},     {".png", "image/png"},       {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},       {".gif", "image/gif"},       {".webp", "image/webp"},
      {".ico", "image/x-icon"},      {".avif", "image/avif"},     {".woff", "font/woff"},
      {".woff2", "font/woff2"},      {".ttf", "font/ttf"},        {".otf", "font/otf"},
      {".wasm", "application/wasm"}, {".mp3", "audio/mpeg"},      {".ogg", "audio/ogg"},
      {".wav", "audio/wav"},         {".mp4", "video/mp4"},       {".webm", "video/webm"},
      {".pdf", "application/pdf"},
  }};
  const std::string extension = file.extension().string();
  for (const auto& entry : types) {
    if (boost::algorithm::iequals(entry.extension, extension)) return entry.type;
  }
  return "application/octet-stream";
}

}  // namespace tovaro::server::static_http
