#pragma once
// Shared ground of the readers built on nlohmann's SAX parser: where each token starts and
// ends, the nesting limit, and parse errors turned into `json::Error`s with positions.

#include <cstddef>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tovaro/json/json.hpp>

namespace tovaro::json::detail {

// Input iterator over the text that publishes how far the JSON lexer has read, so the event
// handler knows where the string token it is told about ends.
class TrackingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator() = default;
  TrackingIterator(const char* at, const char** head) : at_(at), head_(head) {}

  reference operator*() const { return *at_; }
  TrackingIterator& operator++() {
    *head_ = ++at_;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const TrackingIterator& other) const { return at_ == other.at_; }

 private:
  const char* at_ = nullptr;
  const char** head_ = nullptr;
};

// Base of an event handler. Every token's start is found by stepping over the white space and
// separators that the lexer has accepted since the previous token; its end is known from the
// token itself, or for strings from how far the lexer has read. Handlers call exactly one
// `*_token` function per event, in event order.
class SaxBase {
 public:
  SaxBase(std::string_view text, ParseLimits limits);

  bool binary(nlohmann::json::binary_t&) { return false; }  // never produced from JSON text
  bool parse_error(std::size_t read, const std::string& last,
                   const nlohmann::detail::exception& ex);

  void fail(Error error) {
    if (!error_) error_ = std::move(error);
  }
  const std::optional<Error>& error() const { return error_; }

  // Runs the parser over the whole text; false when it stopped on an error.
  template <class Handler>
  friend bool run(Handler& handler);

 protected:
  // A token of fixed length: literals (4 or 5) and brackets (1).
  Position fixed_token(std::size_t length) {
    const Position at = start_token();
    cursor_ = token_start_ + length;
    return at;
  }
  Position string_token() {
    const Position at = start_token();
    cursor_ = static_cast<std::size_t>(head_ - text_.data());
    return at;
  }
  // A number token; `written` receives its text.
  Position number_token(std::string_view& written);

  // The start of an array or object: false (with the error recorded) beyond the depth limit.
  bool enter(Position at);
  void leave() { --depth_; }

  Position position_of(std::size_t offset) const;

  std::string_view text_;

 private:
  Position start_token();
  std::size_t skip_gap(std::size_t at);

  ParseLimits limits_;
  const char* head_ = nullptr;
  std::size_t cursor_ = 0;
  std::size_t token_start_ = 0;
  std::size_t line_start_ = 0;
  std::size_t depth_ = 0;
  std::uint32_t line_ = 1;
  std::optional<Error> error_;
};

template <class Handler>
bool run(Handler& handler) {
  SaxBase& base = handler;
  const char* begin = base.text_.data();
  const char* end = begin + base.text_.size();
  try {
    return nlohmann::json::sax_parse(TrackingIterator(begin, &base.head_),
                                     TrackingIterator(end, &base.head_), &handler) &&
           !base.error_;
  } catch (const std::exception& ex) {  // out of memory and the like
    base.fail(Error{ex.what(), Position{}});
    return false;
  }
}

}  // namespace tovaro::json::detail
