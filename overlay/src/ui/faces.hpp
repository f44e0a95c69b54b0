#pragma once
// The guests' faces on the TV: the avatar string a phone drew, decoded into 16 × 16 pixels,
// and the tile each face sits on.
//
// A face is features on a transparent background; the tile under it has the player's colour,
// which shows through every transparent cell. A player without a face, or whose face does not
// decode, gets the tile alone with the first character of their name on it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovaro::overlay::ui {

inline constexpr int face_cells = 16;

// RGBA, one byte a channel, red in the lowest byte (the byte order of a GL_RGBA texture on a
// little-endian machine).
using Rgba = std::uint32_t;

// 256 cells, row-major from the top-left cell; 0 is a transparent cell.
using FacePixels = std::array<Rgba, face_cells * face_cells>;

// Avatar strings longer than this are not read: a full face written out is about 2.6 KB.
inline constexpr std::size_t max_avatar_bytes = 16 * 1024;

// A colour text "#rrggbb" (hexadecimal digits of either case) as opaque RGBA.
std::optional<Rgba> parse_colour(std::string_view text);

// The face of an avatar string: the object form {"v":1,"w":16,"h":16,"px":[...]} (cells that
// are not a colour text are transparent, missing cells too, cells past the 256th ignored) or
// the older bare array of colour texts in which "#0f172a" stands for transparent. Anything
// else, or a text longer than `max_avatar_bytes`, has no face.
std::optional<FacePixels> decode_avatar(std::string_view avatar);

// The tile colour of a player: their `color` when it is a colour text, a neutral grey otherwise.
Rgba tile_colour(const std::optional<std::string>& color);

// Black or white, whichever reads better on `background`.
Rgba ink_on(Rgba background);

// The first character of a name as it is drawn (a letter of the Latin alphabet in upper
// case), or "?" for an empty name.
std::string initial_of(std::string_view name);

// The side of a face tile in pixels for a text line `line_height` pixels tall: about two
// lines, a whole multiple of the 16 cells so every cell is drawn as a square of equal size.
float face_tile_size(float line_height);

}  // namespace tovaro::overlay::ui
