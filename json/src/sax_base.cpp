/*
 * Follows an nlohmann SAX parse through the source text, giving each token a line and column and
 * turning parser failures into one recorded `Error`. Token events move `cursor_`, `line_` and
 * `line_start_` forward together, so they must arrive in document order. Parse errors are placed
 * separately, by `position_of`, which recounts lines from the start of the text.
 */
#include "sax_base.hpp"

#include <algorithm>
#include <tovaro/json/utf8.hpp>

namespace tovaro::json::detail {
namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// Commas and colons count as gaps because the parser reports no event for them.
bool is_gap(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ':';
}

bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// The library's message without its "[json.exception...] parse error at ...: " prefix, and
// with any bytes that are not valid UTF-8 replaced, so the text is safe to log or send.
std::string readable(std::string_view what) {
  if (what.starts_with('[')) {
    if (auto close = what.find("] "); close != std::string_view::npos)
      what.remove_prefix(close + 2);
  }
  if (what.starts_with("parse error")) {
    if (auto colon = what.find(": "); colon != std::string_view::npos)
      what.remove_prefix(colon + 2);
  }
  std::string text(what);
  if (!is_utf8(text)) {
    // Once one byte is ill-formed, all non-ASCII bytes become '?', even those of intact
    // characters.
    for (char& c : text)
      if (static_cast<unsigned char>(c) >= 0x80) c = '?';
  }
  return text;
}

}  // namespace

SaxBase::SaxBase(std::string_view text, ParseLimits limits)
    : text_(text), limits_(limits), head_(text.data()) {
  if (text_.starts_with(byte_order_mark)) {  // the lexer skips it
    // Moving both keeps the mark out of the columns: a `{` right after it is column 1.
    cursor_ = byte_order_mark.size();
    line_start_ = cursor_;
  }
}

bool SaxBase::parse_error(std::size_t read, const std::string&,
                          const nlohmann::detail::exception& ex) {
  // A failure recorded by the handler, such as the depth limit, is kept.
  if (error_) return false;
  // `read` includes the offending character: in `[tru]` it is 5, so the offset is 4 and the column
  // 5.
  std::size_t offset = read > 0 ? read - 1 : 0;
  if (ex.id == 406) offset = skip_gap(cursor_);  // a number too large: point at the number
  error_ = Error{readable(ex.what()), position_of(offset)};
  return false;
}

std::size_t SaxBase::skip_gap(std::size_t at) {
  while (at < text_.size() && is_gap(text_[at])) {
    if (text_[at] == '\n') {
      ++line_;
      line_start_ = at + 1;
    }
    ++at;
  }
  return at;
}

Position SaxBase::start_token() {
  token_start_ = skip_gap(cursor_);
  return Position{line_, static_cast<std::uint32_t>(token_start_ - line_start_ + 1)};
}

Position SaxBase::number_token(std::string_view& written) {
  const Position at = start_token();
  std::size_t end = token_start_;
  while (end < text_.size() && is_number_char(text_[end])) ++end;
  written = text_.substr(token_start_, end - token_start_);
  cursor_ = end;
  return at;
}

bool SaxBase::enter(Position at) {
  // Tested before counting: with a limit of 3, the fourth bracket is refused.
  if (depth_ >= limits_.max_depth) {
    fail(Error{"nesting deeper than " + std::to_string(limits_.max_depth) + " levels", at});
    return false;
  }
  ++depth_;
  return true;
}

Position SaxBase::position_of(std::size_t offset) const {
  Position at;
  std::size_t line_start = text_.starts_with(byte_order_mark) ? byte_order_mark.size() : 0;
  offset = std::min(offset, text_.size());
  for (std::size_t i = line_start; i < offset; ++i) {
    if (text_[i] == '\n') {
      ++at.line;
      line_start = i + 1;
    }
  }
  at.column = static_cast<std::uint32_t>(offset - line_start + 1);
  return at;
}

}  // namespace tovaro::json::detail
