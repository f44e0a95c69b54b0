#pragma once
// GL textures of the pictures a frame draws beside the font atlas (the guests' faces, the
// shaped texts): one per key, made the first frame that asks for it and freed after the first
// frame that does not (every key asked for is marked, and a sweep after each drawn frame frees
// the unmarked). Needs the window's GL context to be current.

#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <imgui.h>

#include "ui/colour_emoji.hpp"

namespace tovaro::overlay::ui {

class FrameTextures {
 public:
  struct Texture {
    ImTextureID id{};  // null: no picture
    int width = 0;
    int height = 0;
  };

  // At most `capacity` keys are held at once.
  explicit FrameTextures(std::size_t capacity = std::numeric_limits<std::size_t>::max())
      : capacity_(capacity) {}
  ~FrameTextures();
  FrameTextures(const FrameTextures&) = delete;
  FrameTextures& operator=(const FrameTextures&) = delete;

  // The texture of `key`. The first time, `make` gives its picture; when it gives none the key
  // has no texture, and `make` is not asked again while the key stays in use. A null id too
  // when the capacity is reached.
  Texture texture(std::string_view key, const std::function<std::optional<Picture>()>& make);

  // Frees what was not asked for since the last sweep. Called after each drawn frame.
  void sweep();
  // Frees everything.
  void clear();

  // Textures made so far, and held now.
  std::size_t made() const { return made_; }
  std::size_t held() const;

 private:
  struct Entry {
    Texture texture;
    bool used = true;
  };
  std::size_t capacity_;
  std::unordered_map<std::string, Entry> entries_;
  std::size_t made_ = 0;
};

}  // namespace tovaro::overlay::ui
