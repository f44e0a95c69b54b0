/*
 * Caches GL textures by key, with one mark per entry deciding what survives: a lookup sets it, and
 * a sweep frees unmarked entries and resets the others, so a key must be asked for between two
 * sweeps to stay.
 */
#include "ui/frame_textures.hpp"

#include <algorithm>
#include <cstdint>

#include "ui/gl.hpp"

namespace tovaro::overlay::ui {

namespace {

void free_texture(const FrameTextures::Texture& texture) {
  auto id = GLuint(reinterpret_cast<std::uintptr_t>(texture.id));
  if (id != 0) glDeleteTextures(1, &id);
}

}  // namespace

FrameTextures::~FrameTextures() {
  clear();
}

FrameTextures::Texture FrameTextures::texture(std::string_view key,
                                              const std::function<std::optional<Picture>()>& make) {
  auto it = entries_.find(std::string(key));
  if (it == entries_.end()) {
    // A full cache refuses new keys only, and stores nothing, so a refused key can succeed after a
    // sweep.
    if (entries_.size() >= capacity_) return {};
    Entry entry;
    if (auto picture = make()) {
      GLuint id = make_pixel_texture(picture->width, picture->height, picture->rgba.data());
      entry.texture = {reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(id)),
                       picture->width, picture->height};
      ++made_;
    }
    // Keys without a picture are stored too, and count towards the capacity.
    it = entries_.emplace(std::string(key), std::move(entry)).first;
  }
  it->second.used = true;
  return it->second.texture;
}

std::size_t FrameTextures::held() const {
  // Counts entries with a texture, so it can be less than the number of keys.
  return std::size_t(std::ranges::count_if(
      entries_, [](const auto& e) { return e.second.texture.id != ImTextureID{}; }));
}

void FrameTextures::sweep() {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (!it->second.used) {
      free_texture(it->second.texture);
      it = entries_.erase(it);
    } else {
      it->second.used = false;
      ++it;
    }
  }
}

void FrameTextures::clear() {
  for (const auto& [key, entry] : entries_) free_texture(entry.texture);
  entries_.clear();
}

}  // namespace tovaro::overlay::ui
