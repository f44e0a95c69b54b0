/*
 * Caches one GL texture per avatar string. `texture` finds or makes an entry and marks it used;
 * `sweep` deletes the unmarked entries and clears the other marks, so a face lasts only while it
 * is asked for between one sweep and the next.
 */
#include "ui/face_textures.hpp"

#include <algorithm>
#include <cstdint>

#include "ui/faces.hpp"
#include "ui/gl.hpp"

namespace tovaro::overlay::ui {

FaceTextures::~FaceTextures() {
  clear();
}

void FaceTextures::clear() {
  for (auto& [avatar, entry] : entries_)
    if (entry.texture != 0) glDeleteTextures(1, &entry.texture);
  entries_.clear();
}

ImTextureID FaceTextures::texture(std::string_view avatar) {
  auto it = entries_.find(std::string(avatar));
  if (it == entries_.end()) {
    Entry entry;
    if (auto face = decode_avatar(avatar)) {
      entry.texture = make_pixel_texture(face_cells, face_cells, face->data());
      ++made_;
    }
    it = entries_.emplace(std::string(avatar), entry).first;
  }
  it->second.used = true;
  return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(it->second.texture));
}

std::size_t FaceTextures::held() const {
  // Entries of avatars without a face stay in the map but are not counted.
  return std::size_t(
      std::ranges::count_if(entries_, [](const auto& e) { return e.second.texture != 0; }));
}

void FaceTextures::sweep() {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (!it->second.used) {
      if (it->second.texture != 0) glDeleteTextures(1, &it->second.texture);
      // `erase` returns the next entry, so only the other branch steps forward.
      it = entries_.erase(it);
    } else {
      it->second.used = false;
      ++it;
    }
  }
}

}  // namespace tovaro::overlay::ui
