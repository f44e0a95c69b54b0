/*
 * Draws the overlay's panel parts into the current ImGui window and reports clicks back. Label,
 * seat and row texts go through draw_text, which picks a shaped picture or the font atlas. Parts
 * drawn straight to the draw list do not move ImGui's cursor, so they are followed or preceded by
 * an item that reserves their room. Columns and scroll areas are begin/end pairs that leave their
 * measurements in members for the parts drawn between them. The counters for ids and columns only
 * go up, so a painter serves a single frame.
 */
#include "ui/imgui_painter.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "ui/faces.hpp"
#include "ui/theme.hpp"

namespace tovaro::overlay::ui {

namespace {

void text(const std::string& atlas_text) {
  // Unformatted, with an explicit end, so a percent sign in a name or title is shown as it stands.
  ImGui::TextUnformatted(atlas_text.data(), atlas_text.data() + atlas_text.size());
}

ImU32 im_colour(Rgba rgba) {
  return ImU32(rgba);
}  // both are R in the lowest byte

// The side of a voter's tile beside a vote button: about one text line, a whole multiple of
// the 16 cells, no taller than the button.
float vote_tile_size(float line_height, float button_height) {
  // Line height 40 and button height 46: 2.5 cells' worth rounds to 3, giving 48, then the button
  // caps it at 2 × 16 = 32. Whole multiples give each face cell the same number of units.
  float side = std::round(line_height / face_cells) * face_cells;
  side = std::min(side, std::floor(button_height / face_cells) * face_cells);
  // A button lower than 16 would bring the cap to 0; the tile then stays at one unit per cell,
  // even if that is taller than the button.
  return std::max(side, float(face_cells));
}

// Rounds a coordinate in points to the nearest whole pixel.
float to_pixel(float points, float ratio) {
  // At 2 pixels per point, 10.3 points is 20.6 pixels, rounds to 21 and comes back as 10.5 points.
  return std::round(points * ratio) / ratio;
}

// The size a shaped picture is drawn at: its pixels in the current font's scale.
ImVec2 drawn_size(const FrameTextures::Texture& picture) {
  // Pictures are rendered at the font's own size, while GetFontSize includes the window's scaling,
  // so the ratio keeps them level with atlas text.
  float scale = ImGui::GetFontSize() / ImGui::GetFont()->FontSize;
  return ImVec2(float(picture.width) * scale, float(picture.height) * scale);
}

// A face as a picture: 16 × 16 pixels, or nothing when `avatar` holds no face.
std::optional<Picture> face_picture(std::string_view avatar) {
  auto face = decode_avatar(avatar);
  if (!face) return std::nullopt;
  // The buffer is sized from FacePixels itself, so the copy below fills it exactly.
  Picture picture{face_cells, face_cells, std::vector<std::uint8_t>(sizeof(FacePixels))};
  std::memcpy(picture.rgba.data(), face->data(), sizeof(FacePixels));
  return picture;
}

}  // namespace

int join_code_side(int modules, float window_height) {
  // Rounding up is what guarantees the quarter: for 33 modules in 1080 pixels, 270 / 33 is 8.2, so
  // a module takes 9 pixels and the side is 297.
  int module = int(std::ceil(window_height / 4 / float(modules)));
  return std::max(1, module) * modules;
}

void ImGuiPainter::place(std::string_view what) {
  place(what, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
}

void ImGuiPainter::place(std::string_view what, ImVec2 min, ImVec2 max) {
  // The record keeps a view of the name, not a copy, so `what` must outlive it; the calls here
  // pass string literals.
  if (placed_ != nullptr) placed_->push_back({what, min.x, min.y, max.x, max.y});
}

ImTextureID ImGuiPainter::face_texture(std::string_view avatar) {
  return pictures_.faces.texture(avatar, [avatar] { return face_picture(avatar); }).id;
}

FrameTextures::Texture ImGuiPainter::shaped(std::string_view text, ImU32 colour) {
  if (!needs_shaping(text)) return {};
  float size = ImGui::GetFont()->FontSize;
  // The key holds everything the render below depends on: text, size and colour. The zero bytes
  // keep the parts apart, so a text ending in digits cannot run into the size. A new input to the
  // render must be added here too.
  std::string key(text);
  key += '\0';
  key += std::to_string(size);
  key += '\0';
  key += std::to_string(colour);
  return pictures_.shaped.texture(key, [&]() -> std::optional<Picture> {
    return pictures_.shaper.render(text, size, Rgba(colour));
  });
}

ImVec2 ImGuiPainter::draw_text(std::string_view text, ImVec2 at, ImU32 colour, float width,
                               float row_height) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  if (auto picture = shaped(text, colour); picture.id != ImTextureID{}) {
    // A shaped line is not wrapped; what passes the width is cut there.
    ImVec2 full = drawn_size(picture);
    // The texture is cropped, not squeezed: a 300 wide picture in a width of 200 shows 200 and
    // samples two thirds of its width.
    float shown = width > 0 ? std::min(full.x, width) : full.x;
    // A text of 20 in a row of 32 moves down 6. A text taller than the row, or a row height of 0,
    // leaves the top where it was. The atlas path below follows the same rule.
    at.y += std::max(0.0f, std::round((row_height - full.y) / 2));
    draw->AddImage(picture.id, at, ImVec2(at.x + shown, at.y + full.y), ImVec2(0, 0),
                   ImVec2(shown / full.x, 1));
    return ImVec2(shown, full.y);
  }
  std::string atlas_text = fonts_.emoji.to_atlas_text(text);
  const char* begin = atlas_text.data();
  const char* end = begin + atlas_text.size();
  // Measured with the same wrap width it is drawn with, so the size returned matches the lines on
  // screen. Callers use it to reserve room, since nothing here moves the cursor.
  ImVec2 extent = ImGui::CalcTextSize(begin, end, false, width);
  at.y += std::max(0.0f, std::round((row_height - extent.y) / 2));
  draw->AddText(ImGui::GetFont(), ImGui::GetFontSize(), at, colour, begin, end, width);
  return extent;
}

void ImGuiPainter::space(float points) {
  // Leaving the gap out keeps the first part of each column level with its neighbours. The flag is
  // cleared by the first label, bar, seat, button, row or scroll area.
  if (column_top_) return;
  ImGui::Dummy(ImVec2(0, points * scale_));
}

void ImGuiPainter::header(std::string_view title, std::string_view status) {
  std::string title_text = fonts_.emoji.to_atlas_text(title);
  std::string status_text = fonts_.emoji.to_atlas_text(status);
  float row_top = ImGui::GetCursorPosY();
  ImGui::PushFont(fonts_.heading);
  float row_height = ImGui::GetTextLineHeight();
  text(title_text);
  ImGui::PopFont();
  ImGui::SameLine();
  // Measured after the heading font is popped, because the status is drawn in the normal font.
  float width = ImGui::CalcTextSize(status_text.data(), status_text.data() + status_text.size()).x;
  ImGui::SetCursorPosX(ImGui::GetWindowContentRegionMax().x - width);
  ImGui::SetCursorPosY(row_top + (row_height - ImGui::GetTextLineHeight()) / 2);
  text(status_text);
  ImVec2 origin = ImGui::GetWindowPos();
  // Cursor and content region positions are relative to the window, while recorded rectangles are
  // in screen coordinates, so the window's origin is added.
  place("header", ImVec2(origin.x + ImGui::GetWindowContentRegionMin().x, origin.y + row_top),
        ImGui::GetItemRectMax());
  // The cursor was moved down to centre the status, so the next line is set from the heading's
  // height instead of from where the status ended.
  ImGui::SetCursorPosY(row_top + row_height + ImGui::GetStyle().ItemSpacing.y);
}

void ImGuiPainter::separator(float points) {
  // A rule across the content only, inside the margins.
  ImGui::Dummy(ImVec2(0, points * scale_ / 2));
  ImVec2 at = ImGui::GetCursorScreenPos();
  float width = ImGui::GetContentRegionAvail().x;
  // At least one unit thick, so the rule does not vanish at small scales.
  float thickness = std::max(1.0f, std::round(scale_));
  ImGui::GetWindowDrawList()->AddRectFilled(at, ImVec2(at.x + width, at.y + thickness),
                                            ImGui::GetColorU32(ImGuiCol_Separator));
  // The rectangle above is not an item; this reserves its height.
  ImGui::Dummy(ImVec2(0, thickness));
  ImGui::Dummy(ImVec2(0, points * scale_ / 2));
}

void ImGuiPainter::label(std::string_view label_text, Tone tone) {
  column_top_ = false;
  // Wrapped where the column's text wraps, as a text item of the window would be.
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  ImVec2 at = ImGui::GetCursorScreenPos();
  // A negative wrap position means no wrapping, which draw_text takes as 0. A position of 0, which
  // the later columns push, means the right edge of the content.
  float wrap =
      window->DC.TextWrapPos >= 0 ? ImGui::CalcWrapWidthForPos(at, window->DC.TextWrapPos) : 0.0f;
  // The text goes to the draw list first, and the Dummy of its size then makes it an item: that
  // moves the cursor and gives place() a rectangle to read.
  ImGui::Dummy(draw_text(label_text, at, ImGui::GetColorU32(tone_colour(tone)), wrap));
  place("label");
}

void ImGuiPainter::progress(float fraction, std::string_view bar_text) {
  column_top_ = false;
  // As wide as the first column's text wraps (the bar alone never widens its column).
  float width = panel_width_ * first_column_share;
  if (ImGuiWindow* window = ImGui::GetCurrentWindow(); window->DC.TextWrapPos >= 0) {
    width = ImGui::CalcWrapWidthForPos(ImGui::GetCursorScreenPos(), window->DC.TextWrapPos);
  }
  std::string atlas_text = fonts_.emoji.to_atlas_text(bar_text);
  // ImGui fills progress bars with the histogram colour, so it is replaced for this one item.
  ImGui::PushStyleColor(ImGuiCol_PlotHistogram, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
  // ImGui reads a width of 0 as its default and a negative one as a distance from the right edge,
  // hence the minimum of 1.
  ImGui::ProgressBar(std::clamp(fraction, 0.0f, 1.0f), ImVec2(std::max(width, 1.0f), 0),
                     atlas_text.c_str());
  ImGui::PopStyleColor();
  place("progress");
}

// Draws only to the draw list, so the caller must reserve the tile's room. A face covers the
// coloured square; without a face, or when the avatar decodes to none, the name's initial is
// centred on it instead.
void ImGuiPainter::draw_tile(ImVec2 at, float side, const Face& face) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  ImVec2 end(at.x + side, at.y + side);
  Rgba colour = tile_colour(face.color ? std::optional<std::string>(*face.color) : std::nullopt);
  float rounding = std::round(side / 16);
  draw->AddRectFilled(at, end, im_colour(colour), rounding);
  ImTextureID texture = face.avatar ? face_texture(*face.avatar) : ImTextureID{};
  if (texture != ImTextureID{}) {
    draw->AddImage(texture, at, end);
    return;
  }
  std::string initial = fonts_.emoji.to_atlas_text(initial_of(face.name));
  ImFont* font = ImGui::GetFont();
  float size = ImGui::GetFontSize();
  ImVec2 extent =
      font->CalcTextSizeA(size, side, 0, initial.data(), initial.data() + initial.size());
  draw->AddText(
      font, size,
      ImVec2(at.x + std::round((side - extent.x) / 2), at.y + std::round((side - extent.y) / 2)),
      im_colour(ink_on(colour)), initial.data(), initial.data() + initial.size());
}

void ImGuiPainter::seat_row(std::string_view row_text, const std::optional<Face>& face) {
  column_top_ = false;
  float side = face_tile_size(ImGui::GetTextLineHeight());
  float gap = std::round(ImGui::GetStyle().ItemSpacing.x * 1.5f);
  ImVec2 at = ImGui::GetCursorScreenPos();
  if (face) draw_tile(at, side, *face);

  float wrap_at = ImGui::GetContentRegionAvail().x;
  // The first column's share covers tile, gap and text together: in a panel of 1000 that is 440,
  // so a tile of 48 and a gap of 12 leave 380 for the text.
  if (column_ == 1) wrap_at = std::min(wrap_at, panel_width_ * first_column_share);
  float text_width = std::max(1.0f, wrap_at - side - gap);
  ImVec2 extent = draw_text(row_text, ImVec2(at.x + side + gap, at.y),
                            ImGui::GetColorU32(tone_colour(Tone::plain)), text_width, side);
  // Reserves the tile's room with or without a face, and the taller of tile and text. Its width
  // also counts towards the column's, which decides where the next column starts.
  ImGui::Dummy(ImVec2(side + gap + extent.x, std::max(side, extent.y)));
  // Must come before the gap below, because place() reads the last item and would otherwise record
  // the gap.
  place("seat");
  // Seats are told apart by a little air between them.
  ImGui::Dummy(ImVec2(0, std::round(side / 10)));
}

std::optional<std::size_t> ImGuiPainter::button_row(std::span<const std::string_view> labels) {
  column_top_ = false;
  std::optional<std::size_t> clicked;
  ImVec2 first;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) ImGui::SameLine();
    // A running number keeps buttons with equal labels apart. ImGui reports a click only if the
    // button has the same id at press and release, so the parts must be drawn in the same order
    // from frame to frame, starting from 0 again.
    ImGui::PushID(next_id_++);
    if (ImGui::Button(fonts_.emoji.to_atlas_text(labels[i]).c_str())) clicked = i;
    ImGui::PopID();
    if (i == 0) first = ImGui::GetItemRectMin();
  }
  place("buttons", first, ImGui::GetItemRectMax());
  return clicked;
}

std::optional<std::size_t> ImGuiPainter::vote_row(std::span<const VoteChoice> choices) {
  column_top_ = false;
  std::optional<std::size_t> clicked;
  std::vector<float> lefts;
  ImVec2 first, last;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    if (i > 0) ImGui::SameLine();
    ImGui::PushID(next_id_++);
    if (ImGui::Button(fonts_.emoji.to_atlas_text(choices[i].label).c_str())) clicked = i;
    ImGui::PopID();
    // Kept for the second pass, which lines each choice's faces up with its button.
    lefts.push_back(ImGui::GetItemRectMin().x);
    if (i == 0) first = ImGui::GetItemRectMin();
    last = ImGui::GetItemRectMax();
  }
  bool any_votes = std::ranges::any_of(choices, [](const VoteChoice& c) { return c.count > 0; });
  if (any_votes) {
    // Under each button, from its left edge: its voters' faces and its count. The four buttons
    // take the column's width, so the faces go below them rather than between them; faces
    // that do not fit before the next button are left out, the count still says how many.
    const ImGuiStyle& style = ImGui::GetStyle();
    float side = vote_tile_size(ImGui::GetTextLineHeight(), ImGui::GetFrameHeight());
    float pad = std::max(1.0f, std::round(side / 8));
    float top = ImGui::GetCursorScreenPos().y;
    ImFont* font = ImGui::GetFont();
    float size = ImGui::GetFontSize();
    for (std::size_t i = 0; i < choices.size(); ++i) {
      const VoteChoice& choice = choices[i];
      if (choice.count == 0) continue;
      std::string count = std::to_string(choice.count);
      ImVec2 extent = ImGui::CalcTextSize(count.data(), count.data() + count.size());
      // A slot ends one spacing before the next button, and the last one at its own button's right
      // edge. With buttons at 100 and 220 and a spacing of 8, the first slot ends at 212.
      float slot_end = i + 1 < lefts.size() ? lefts[i + 1] - style.ItemSpacing.x : last.x;
      float x = lefts[i];
      for (const Face& voter : choice.voters) {
        // The count's width is part of the test, so faces give way to the number. In the slot from
        // 100 to 212, with tiles of 16, a pad of 2 and a count 10 wide, five faces fit and the
        // count starts at 192.
        if (x + side + pad + extent.x > slot_end) break;
        draw_tile(ImVec2(x, top), side, voter);
        x += side + pad;
      }
      ImGui::GetWindowDrawList()->AddText(
          font, size, ImVec2(x + pad, top + std::round((side - extent.y) / 2)),
          ImGui::GetColorU32(tone_colour(Tone::strong)), count.data(), count.data() + count.size());
    }
    // Reserves the line of faces, which was drawn without items. Without votes there is no such
    // line and the row is only as tall as its buttons.
    ImGui::Dummy(ImVec2(last.x - first.x, side));
    last.y = top + side;
  }
  place("votes", first, last);
  return clicked;
}

// Draws the block upwards from the bottom of the window's content, without items, so the cursor
// stays where it was. Later parts learn of it only through column_floor_, so it has to be called
// before the column's scroll area begins.
void ImGuiPainter::join_block(std::string_view caption, std::string_view address,
                              std::string_view hint, const qr_code::QrMatrix* code) {
  const ImGuiIO& io = ImGui::GetIO();
  const ImGuiStyle& style = ImGui::GetStyle();
  float ratio = io.DisplayFramebufferScale.y > 0 ? io.DisplayFramebufferScale.y : 1.0f;
  ImVec2 origin = ImGui::GetWindowPos();
  // Left and top are both snapped to pixels; with whole pixels per module, each module edge then
  // falls on a pixel edge and the code stays sharp.
  float left = to_pixel(ImGui::GetCursorScreenPos().x, ratio);
  float right = origin.x + ImGui::GetWindowContentRegionMax().x;
  float bottom = origin.y + ImGui::GetWindowContentRegionMax().y;

  // The code, when there is one, at the left; the texts beside it, vertically centred.
  float side = 0;
  if (code != nullptr) {
    int modules = code->width + 2 * qr_code::quiet_zone;
    // The side is worked out in pixels and brought back to points: 720 points at ratio 2 are 1440
    // pixels, so 33 modules take 11 pixels each, 363 in all, or 181.5 points.
    side = float(join_code_side(modules, io.DisplaySize.y * ratio)) / ratio;
  }
  float text_left = code != nullptr ? left + side + std::round(style.ItemSpacing.x * 2) : left;
  float wrap = std::max(1.0f, right - text_left);
  struct Line {
    std::string text;
    ImFont* font;
    float size;
    Tone tone;
    ImVec2 extent;
  };
  std::vector<Line> lines;
  auto add = [&](std::string_view line_text, ImFont* font, Tone tone) {
    if (line_text.empty()) return;
    std::string atlas_text = fonts_.emoji.to_atlas_text(line_text);
    // Pushed only to read the size this font has in the current window; drawing below passes font
    // and size explicitly.
    ImGui::PushFont(font);
    float size = ImGui::GetFontSize();
    ImGui::PopFont();
    ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, wrap, atlas_text.data(),
                                        atlas_text.data() + atlas_text.size());
    lines.push_back({std::move(atlas_text), font, size, tone, extent});
  };
  if (code != nullptr) add(caption, fonts_.heading, Tone::strong);
  add(address, ImGui::GetFont(), Tone::plain);
  add(hint, ImGui::GetFont(), Tone::weak);
  float texts_height = 0, texts_width = 0;
  for (const Line& line : lines) {
    texts_height += line.extent.y;
    texts_width = std::max(texts_width, line.extent.x);
  }
  // Spacing goes between lines only: three lines of 20 with a spacing of 8 take 76. The test
  // matters because size() - 1 would wrap round on an empty list.
  if (!lines.empty()) texts_height += style.ItemSpacing.y * float(lines.size() - 1);
  float height = std::max(side, texts_height);
  float top = to_pixel(bottom - height, ratio);

  ImDrawList* draw = ImGui::GetWindowDrawList();
  if (code != nullptr) {
    // Black modules on white, the quiet zone white too: what phone cameras read best. Whole
    // pixels per module; a row's run of dark modules is one rectangle.
    float module = side / float(code->width + 2 * qr_code::quiet_zone);
    float inset = module * float(qr_code::quiet_zone);
    draw->AddRectFilled(ImVec2(left, top), ImVec2(left + side, top + side), IM_COL32_WHITE);
    for (int row = 0; row < code->width; ++row) {
      for (int column = 0; column < code->width;) {
        if (!code->dark(row, column)) {
          ++column;
          continue;
        }
        // Finds the end of the dark run: a code's top left corner pattern starts with 7 dark
        // modules, so column 0 gives one rectangle 7 wide and the loop goes on at column 7.
        int end = column;
        while (end < code->width && code->dark(row, end)) ++end;
        ImVec2 min(left + inset + float(column) * module, top + inset + float(row) * module);
        draw->AddRectFilled(min, ImVec2(min.x + float(end - column) * module, min.y + module),
                            IM_COL32_BLACK);
        column = end;
      }
    }
  }
  float y = to_pixel(top + (height - texts_height) / 2, ratio);
  for (const Line& line : lines) {
    draw->AddText(line.font, line.size, ImVec2(text_left, y),
                  ImGui::GetColorU32(tone_colour(line.tone)), line.text.data(),
                  line.text.data() + line.text.size(), wrap);
    y += line.extent.y + style.ItemSpacing.y;
  }
  place("join", ImVec2(left, top),
        ImVec2(std::max(left + side, text_left + texts_width), top + height));
  // The column's other parts keep a line's gap above the block.
  column_floor_ = top - ImGui::GetTextLineHeightWithSpacing();
}

float ImGuiPainter::row_height() const {
  // Shared by selectable and begin_scroll_area. The scroll arithmetic holds only while both use
  // this same height.
  return std::round(ImGui::GetTextLineHeight() + 2 * ImGui::GetStyle().FramePadding.y);
}

bool ImGuiPainter::selectable(std::string_view row_text, bool selected, Tone tone) {
  column_top_ = false;
  const ImGuiStyle& style = ImGui::GetStyle();
  float height = row_height();
  float pitch = height + style.ItemSpacing.y;
  ImVec2 at = ImGui::GetCursorScreenPos();
  // ImGui asserts on an invisible button with a zero side, hence the minimum of 1.
  float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  // An invisible button: the row looks the same under the mouse as elsewhere, so only the
  // controller's selection stands out.
  ImGui::PushID(next_id_++);
  bool clicked = ImGui::InvisibleButton("##row", ImVec2(width, height));
  ImGui::PopID();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  if (selected) {
    ImVec2 end(at.x + width, at.y + height);
    draw->AddRectFilled(at, end, ImGui::GetColorU32(selection_fill), style.FrameRounding);
    draw->AddRect(at, end, ImGui::GetColorU32(selection_edge), style.FrameRounding, 0,
                  std::max(2.0f, std::round(2 * scale_)));
  }
  // Width 0 turns wrapping and cutting off, so a long text cannot make a row taller than the pitch
  // the scrolling counts on.
  draw_text(row_text, ImVec2(at.x + style.FramePadding.x, at.y + style.FramePadding.y),
            ImGui::GetColorU32(tone_colour(tone)), 0);

  // Keep the selected row whole in view, scrolling by whole rows.
  if (selected && scroll_height_ > 0) {
    float top = float(scroll_row_) * pitch;
    float scroll = ImGui::GetScrollY();
    if (top < scroll) {
      ImGui::SetScrollY(top);
    } else if (top + height > scroll + scroll_height_ + 0.5f) {
      ImGui::SetScrollY(top + height - scroll_height_);
    }
  }
  // Counts each row, selected or not, since the position of a later row is worked out from it.
  ++scroll_row_;
  return clicked;
}

void ImGuiPainter::begin_scroll_area(Reserve below, std::size_t rows) {
  column_top_ = false;
  const ImGuiStyle& style = ImGui::GetStyle();
  float reserved =
      below.points * scale_ + float(below.label_lines) * ImGui::GetTextLineHeightWithSpacing() +
      float(below.button_rows) * ImGui::GetFrameHeightWithSpacing() + style.ItemSpacing.y;
  float pitch = row_height() + style.ItemSpacing.y;
  float avail = ImGui::GetContentRegionAvail().y;
  // A join block drawn earlier in the column lowers the room to what lies above it. Both values
  // are in screen coordinates.
  if (column_floor_ > 0) avail = std::min(avail, column_floor_ - ImGui::GetCursorScreenPos().y);
  float room = avail - reserved;
  // The last row needs no spacing after it, so one spacing is added back: a room of 240 with a
  // pitch of 40 and a spacing of 8 gives 248 / 40, so 6 rows. At least 1, which also keeps the
  // clamp's bounds in order.
  std::size_t fit =
      std::max<std::size_t>(1, std::size_t(std::floor((room + style.ItemSpacing.y) / pitch)));
  std::size_t shown = std::clamp<std::size_t>(rows, 1, fit);
  // Six rows come to 6 × 40 - 8 = 232, so the area ends exactly at the bottom of a row.
  scroll_height_ = float(shown) * pitch - style.ItemSpacing.y;
  scroll_row_ = 0;
  // Stays pushed until end_scroll_area pops it, so the two calls must pair up. ImGui keeps the
  // scroll position under this id.
  ImGui::PushID(next_id_++);
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoBackground;
  // When all rows fit there is nothing to scroll, and the mouse wheel is passed on to the parent
  // window.
  if (shown >= rows) flags |= ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
  ImGui::BeginChild("##scroll", ImVec2(0, scroll_height_), false, flags);
}

void ImGuiPainter::end_scroll_area() {
  ImGui::EndChild();
  // EndChild makes the whole child the last item, so its rectangle has to be read here, before
  // anything else is drawn.
  place("shelf");
  ImGui::PopID();
  scroll_height_ = 0;
}

void ImGuiPainter::begin_column() {
  // The first column fixes the shared top and the panel width that the others are measured by;
  // both must be taken before the cursor moves.
  if (column_ == 0) {
    columns_top_ = ImGui::GetCursorScreenPos().y;
    panel_width_ = ImGui::GetContentRegionAvail().x;
  } else {
    // The next column starts a wide gap to the right of the one before, at the same top.
    ImGui::SetCursorScreenPos(
        ImVec2(column_right_ + std::round(panel_width_ * 0.04f), columns_top_));
  }
  ++column_;
  column_top_ = true;
  // The group makes new lines start at the column's left edge and lets end_column read the extent
  // of all it holds as one item.
  ImGui::BeginGroup();
  if (column_ == 1) {
    // Wrap positions are relative to the window, so the column's own start is added: in a panel of
    // 1000, lines wrap 440 from there.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + panel_width_ * first_column_share);
  } else {
    ImGui::PushTextWrapPos(0);
  }
}

void ImGuiPainter::end_column() {
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
  // The real right edge of the content, not the share allowed, so a narrow column lets the next
  // one start further left.
  column_right_ = ImGui::GetItemRectMax().x;
  column_top_ = false;
  // The floor belongs to the column that drew the block; left set, it would shorten the next
  // column's scroll area.
  column_floor_ = 0;
}

}  // namespace tovaro::overlay::ui
