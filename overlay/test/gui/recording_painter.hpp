/*
 * Each drawing call becomes one or more entries in a flat list, in call order, and nothing reaches
 * a screen. Calls that report a choice also compare their texts with the one the test asked for
 * and answer as if a user had pressed the match. The first match uses up that click for the
 * painter's life, so drawing the panel again with the same painter does not press it twice.
 * Entries own their strings, so they can be read after the panel's own data has gone.
 */
#pragma once
// A painter that records what the panel draws and clicks what a test asks it to.

#include <optional>
#include <string>
#include <vector>

#include "ui/painter.hpp"

namespace tovaro::overlay::ui {

// A face as drawn, holding its own copies of the party's texts.
struct RecordedFace {
  std::string name;
  std::optional<std::string> color;
  std::optional<std::string> avatar;
  friend bool operator==(const RecordedFace&, const RecordedFace&) = default;
};

// One record serves all kinds; fields a call does not set keep their defaults, so whole entries
// compare with ==. The recording calls use designated initializers, which must follow declaration
// order: moving a field can stop them compiling.
struct Drawn {
  enum class Kind {
    space,
    heading,
    separator,
    label,
    seat,
    progress,
    button,
    join,
    selectable,
    scroll_begin,
    scroll_end,
    column_begin,
    column_end,
  };
  Kind kind = Kind::label;
  std::string text = {};  // empty for spaces and separators
  Tone tone = Tone::plain;
  bool selected = false;
  float points = 0;                       // spaces and separators; a progress bar's fraction
  Reserve reserve = {};                   // scrolling areas
  std::size_t rows = 0;                   // scrolling areas
  std::optional<RecordedFace> face = {};  // seats
  std::vector<RecordedFace> voters = {};  // vote buttons
  std::size_t count = 0;                  // vote buttons
  std::string hint = {};                  // the join block
  bool code = false;                      // the join block
  std::string caption = {};               // the join block
  friend bool operator==(const Drawn&, const Drawn&) = default;
};

class RecordingPainter final : public Painter {
 public:
  // Clicks the first button or row drawn with exactly this text.
  explicit RecordingPainter(std::optional<std::string> click = std::nullopt)
      : click_(std::move(click)) {}

  std::vector<Drawn> drawn;

  // The texts of everything drawn with text, in order.
  std::vector<std::string> texts() const {
    // Looks at the text field alone: hints, captions, and the names of faces and voters are left
    // out, and so is an empty header status.
    std::vector<std::string> out;
    for (const auto& d : drawn)
      if (!d.text.empty()) out.push_back(d.text);
    return out;
  }
  std::vector<Drawn> of_kind(Drawn::Kind kind) const {
    std::vector<Drawn> out;
    for (const auto& d : drawn)
      if (d.kind == kind) out.push_back(d);
    return out;
  }
  // Stays false when the wanted text was never offered by a vote row, button row or selectable; a
  // label or join address with that text does not count.
  bool clicked() const { return clicked_; }

  void space(float points) override {
    drawn.push_back({.kind = Drawn::Kind::space, .points = points});
  }
  // Leaves two entries, so of_kind(label) also returns the status, with the plain tone.
  void header(std::string_view title, std::string_view status) override {
    drawn.push_back({.kind = Drawn::Kind::heading, .text = std::string(title)});
    drawn.push_back({.kind = Drawn::Kind::label, .text = std::string(status)});
  }
  void separator(float points) override {
    drawn.push_back({.kind = Drawn::Kind::separator, .points = points});
  }
  void label(std::string_view text, Tone tone) override {
    drawn.push_back({.kind = Drawn::Kind::label, .text = std::string(text), .tone = tone});
  }
  static RecordedFace record(const Face& face) {
    // An absent value stays absent rather than becoming an empty string, so the two remain
    // distinct in comparisons.
    auto text_of = [](std::optional<std::string_view> v) {
      return v ? std::optional<std::string>(*v) : std::nullopt;
    };
    return {std::string(face.name), text_of(face.color), text_of(face.avatar)};
  }
  void seat_row(std::string_view text, const std::optional<Face>& face) override {
    std::optional<RecordedFace> copy;
    if (face) copy = record(*face);
    drawn.push_back(
        {.kind = Drawn::Kind::seat, .text = std::string(text), .face = std::move(copy)});
  }
  void progress(float fraction, std::string_view text) override {
    drawn.push_back({.kind = Drawn::Kind::progress, .text = std::string(text), .points = fraction});
  }
  std::optional<std::size_t> vote_row(std::span<const VoteChoice> choices) override {
    std::optional<std::size_t> hit;
    // The loop goes on after a hit so that the whole row is recorded. With labels A, B, A and a
    // click on A, the result is 0 and three buttons are listed.
    for (std::size_t i = 0; i < choices.size(); ++i) {
      Drawn d{.kind = Drawn::Kind::button, .text = std::string(choices[i].label)};
      for (const Face& voter : choices[i].voters) d.voters.push_back(record(voter));
      // Kept as the panel passed it, not derived from the voters, so the two may differ.
      d.count = choices[i].count;
      drawn.push_back(std::move(d));
      if (!hit && take_click(choices[i].label)) hit = i;
    }
    return hit;
  }
  void join_block(std::string_view caption, std::string_view address, std::string_view hint,
                  const qr_code::QrMatrix* code) override {
    // Of the code only its presence is kept, not its contents.
    drawn.push_back({.kind = Drawn::Kind::join,
                     .text = std::string(address),
                     .hint = std::string(hint),
                     .code = code != nullptr,
                     .caption = std::string(caption)});
  }
  std::optional<std::size_t> button_row(std::span<const std::string_view> labels) override {
    std::optional<std::size_t> hit;
    for (std::size_t i = 0; i < labels.size(); ++i) {
      drawn.push_back({.kind = Drawn::Kind::button, .text = std::string(labels[i])});
      if (!hit && take_click(labels[i])) hit = i;
    }
    return hit;
  }
  bool selectable(std::string_view text, bool selected, Tone tone) override {
    drawn.push_back({.kind = Drawn::Kind::selectable,
                     .text = std::string(text),
                     .tone = tone,
                     .selected = selected});
    return take_click(text);
  }
  void begin_scroll_area(Reserve below, std::size_t rows) override {
    // Begin and end are plain entries; nesting shows only in their order, and pairing is not
    // checked here.
    drawn.push_back({.kind = Drawn::Kind::scroll_begin, .reserve = below, .rows = rows});
  }
  void end_scroll_area() override { drawn.push_back({.kind = Drawn::Kind::scroll_end}); }
  void begin_column() override { drawn.push_back({.kind = Drawn::Kind::column_begin}); }
  void end_column() override { drawn.push_back({.kind = Drawn::Kind::column_end}); }

 private:
  bool take_click(std::string_view text) {
    // The match is exact and case-sensitive. Without a requested text nothing matches, whereas a
    // requested empty string would match an empty label.
    if (clicked_ || !click_ || *click_ != text) return false;
    clicked_ = true;
    return true;
  }

  std::optional<std::string> click_;
  bool clicked_ = false;
};

}  // namespace tovaro::overlay::ui
