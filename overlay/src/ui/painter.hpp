#pragma once
// The few drawing operations the overlay's panel is made of. The window draws through
// `ImGuiPainter`; tests draw through a painter that records what a frame shows and plays
// clicks back, so the panel's content can be checked without looking at pixels.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tovaro/qr_code/qr_code.hpp"

namespace tovaro::overlay::ui {

// Text styles of the theme: plain, dimmed, emphasised.
enum class Tone { plain, weak, strong };

// Room to keep free below a scrolling area, for what is drawn after it.
struct Reserve {
  float points = 0;     // spaces
  int label_lines = 0;  // lines of label text
  int button_rows = 0;  // rows of buttons
  friend bool operator==(const Reserve&, const Reserve&) = default;
};

// A player as their seat row shows them: a tile of their colour with their face on it, or
// with the first character of their name when they have no face.
struct Face {
  std::string_view name;
  std::optional<std::string_view> color = {};
  std::optional<std::string_view> avatar = {};
  friend bool operator==(const Face&, const Face&) = default;
};

// A button of the vote row with the seated players whose vote is on it and how many votes it
// has in all.
struct VoteChoice {
  std::string_view label;
  std::vector<Face> voters = {};
  std::size_t count = 0;
};

class Painter {
 public:
  virtual ~Painter() = default;

  // A vertical gap, in points.
  virtual void space(float points) = 0;
  // One row: `title` as a heading at the left, `status` as a plain label at the right end,
  // vertically centred.
  virtual void header(std::string_view title, std::string_view status) = 0;
  // A horizontal rule with `points` of spacing around it, in total.
  virtual void separator(float points) = 0;
  virtual void label(std::string_view text, Tone tone) = 0;
  // A plain label beside a face tile, or beside the tile's room left empty when `face` is
  // absent, so every seat's text starts at the same place.
  virtual void seat_row(std::string_view text, const std::optional<Face>& face) = 0;
  // A loading bar filled to `fraction` (0 to 1) with `text` on it, as wide as the column's
  // text may be.
  virtual void progress(float fraction, std::string_view text) = 0;
  // Buttons side by side, left to right. Returns the position of the one clicked.
  virtual std::optional<std::size_t> button_row(std::span<const std::string_view> labels) = 0;
  // The vote row: buttons side by side, left to right; when any has votes, a line under them
  // with each button's voters as small face tiles and its count (nothing under a button
  // without votes). Returns the position of the one clicked.
  virtual std::optional<std::size_t> vote_row(std::span<const VoteChoice> choices) = 0;
  // How a guest joins: `code` when there is one (dark on light, quiet zone included, at least
  // a quarter of the window's height) with `caption` and `address` beside it; without a code
  // `address` and `hint`. It sits at the bottom of the current column; what the column draws
  // after it keeps above it.
  virtual void join_block(std::string_view caption, std::string_view address, std::string_view hint,
                          const qr_code::QrMatrix* code) = 0;
  // A full-width row that can be clicked. Returns whether it was. A selected row inside a
  // scrolling area is scrolled into view.
  virtual bool selectable(std::string_view text, bool selected, Tone tone) = 0;
  // What is drawn between these two, `rows` selectable rows, takes as many whole rows as the
  // panel's remaining height less `below` holds, and scrolls when it needs more.
  virtual void begin_scroll_area(Reserve below, std::size_t rows) = 0;
  virtual void end_scroll_area() = 0;
  // Side-by-side columns below the header: what is drawn between these two goes into the next
  // column. The columns share their top edge (a space at the top of a column is left out); a
  // column is as wide as its content, up to a share of the panel.
  virtual void begin_column() = 0;
  virtual void end_column() = 0;
};

}  // namespace tovaro::overlay::ui
