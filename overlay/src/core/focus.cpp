#include "tovaro/overlay/macos.hpp"

namespace tovaro::overlay::macos {
namespace {

class SystemFocusHandover final : public FocusHandover {
 public:
  std::optional<PreviousApp> capture_frontmost_app() override {
    return macos::capture_frontmost_app();
  }
};

}  // namespace

std::unique_ptr<FocusHandover> system_focus_handover() {
  return std::make_unique<SystemFocusHandover>();
}

#if !defined(__APPLE__)
// Off macOS there is no application to remember, so hiding brings nothing forward.
std::optional<PreviousApp> capture_frontmost_app() {
  return std::nullopt;
}
#endif

}  // namespace tovaro::overlay::macos
