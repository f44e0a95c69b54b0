#pragma once
// Focus handover: when the overlay shows it remembers which application was in front, and
// when it hides it brings exactly that application back.
//
// On macOS the remembered application is an NSRunningApplication reached through the
// Objective-C runtime; elsewhere nothing is ever in front as far as this module knows, so
// `capture_frontmost_app` returns nothing and hiding brings nothing forward. Runs on the
// window thread only.

#include <memory>
#include <optional>

namespace tovaro::overlay::macos {

// The platform's handle on one running application, holding one reference to it.
class AppRef {
 public:
  virtual ~AppRef() = default;
  // Asks the application to come to the front, ignoring other applications (activation
  // option 2), without looking at the answer, then gives up the reference.
  virtual void activate_and_release() = 0;
};

// The application that was in front when the overlay showed. Holding one means holding one
// reference on it; `reactivate` gives it up.
class PreviousApp {
 public:
  explicit PreviousApp(std::unique_ptr<AppRef> app) : app_(std::move(app)) {}
  PreviousApp(PreviousApp&&) noexcept = default;
  PreviousApp& operator=(PreviousApp&&) noexcept = default;

  // Brings the application to the front and gives up the reference; consumes this value.
  void reactivate() && {
    if (auto app = std::move(app_)) app->activate_and_release();
  }

 private:
  std::unique_ptr<AppRef> app_;
};

// The application in front, unless there is none, the runtime lacks the workspace class, or
// it is this process itself (then nothing is retained).
std::optional<PreviousApp> capture_frontmost_app();

// The seam `OverlayApp` calls through, so tests can record what it asks for.
class FocusHandover {
 public:
  virtual ~FocusHandover() = default;
  virtual std::optional<PreviousApp> capture_frontmost_app() = 0;
};

// The platform's focus handover, calling `macos::capture_frontmost_app`.
std::unique_ptr<FocusHandover> system_focus_handover();

}  // namespace tovaro::overlay::macos
