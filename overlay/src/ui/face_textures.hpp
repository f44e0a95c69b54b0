#pragma once
// The GL textures of the guests' faces: one 16 × 16 texture per distinct avatar string, made
// the first time a frame asks for it and kept while frames keep asking. Needs the window's GL
// context to be current.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include <imgui.h>

namespace tovaro::overlay::ui {

class FaceTextures {
 public:
  FaceTextures() = default;
  ~FaceTextures();
  FaceTextures(const FaceTextures&) = delete;
  FaceTextures& operator=(const FaceTextures&) = delete;

  // The texture of `avatar`, or null when it holds no face (nothing is made for it, and it is
  // not decoded again while it stays in use).
  ImTextureID texture(std::string_view avatar);

  // Frees what was not asked for since the last sweep. Called after each drawn frame.
  void sweep();
  // Frees everything.
  void clear();

  // Textures made so far, and held now.
  std::size_t made() const { return made_; }
  std::size_t held() const;

 private:
  struct Entry {
    unsigned texture = 0;  // 0: no face
    bool used = true;
  };
  std::unordered_map<std::string, Entry> entries_;
  std::size_t made_ = 0;
};

}  // namespace tovaro::overlay::ui
