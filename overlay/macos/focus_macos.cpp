// Focus handover on macOS, through the Objective-C runtime (libobjc) and AppKit's
// NSWorkspace / NSRunningApplication. Built only on Apple platforms.
#if defined(__APPLE__)

#include <unistd.h>

#include "tovaro/overlay/macos.hpp"

// The few runtime entry points used here, declared by hand: every message is sent through
// objc_msgSend cast to the exact signature of the method it calls.
extern "C" {
struct objc_object;
struct objc_selector;
using ObjcId = objc_object*;
using ObjcSel = objc_selector*;
ObjcId objc_getClass(const char* name);
ObjcSel sel_registerName(const char* name);
void objc_msgSend();
}

namespace tovaro::overlay::macos {
namespace {

// NSApplicationActivateIgnoringOtherApps.
constexpr unsigned long activate_ignoring_other_apps = 2;

struct Selectors {
  ObjcSel shared_workspace = sel_registerName("sharedWorkspace");
  ObjcSel frontmost_application = sel_registerName("frontmostApplication");
  ObjcSel process_identifier = sel_registerName("processIdentifier");
  ObjcSel retain = sel_registerName("retain");
  ObjcSel release = sel_registerName("release");
  ObjcSel activate_with_options = sel_registerName("activateWithOptions:");
};

// Looked up once per process.
const Selectors& selectors() {
  static const Selectors s;
  return s;
}

ObjcId send_id(ObjcId receiver, ObjcSel selector) {
  return reinterpret_cast<ObjcId (*)(ObjcId, ObjcSel)>(objc_msgSend)(receiver, selector);
}

int send_int(ObjcId receiver, ObjcSel selector) {
  return reinterpret_cast<int (*)(ObjcId, ObjcSel)>(objc_msgSend)(receiver, selector);
}

// The BOOL answer (a bool on arm64, a signed char on x86-64) is not looked at, so the call is
// typed as returning nothing.
void send_activate(ObjcId receiver, ObjcSel selector, unsigned long options) {
  reinterpret_cast<void (*)(ObjcId, ObjcSel, unsigned long)>(objc_msgSend)(receiver, selector,
                                                                           options);
}

// One retained NSRunningApplication.
class RunningApplication final : public AppRef {
 public:
  explicit RunningApplication(ObjcId app) : app_(app) {}
  ~RunningApplication() override {
    if (app_) send_id(app_, selectors().release);
  }
  RunningApplication(const RunningApplication&) = delete;
  RunningApplication& operator=(const RunningApplication&) = delete;

  void activate_and_release() override {
    if (!app_) return;
    send_activate(app_, selectors().activate_with_options, activate_ignoring_other_apps);
    send_id(app_, selectors().release);
    app_ = nullptr;
  }

 private:
  ObjcId app_;
};

}  // namespace

std::optional<PreviousApp> capture_frontmost_app() {
  ObjcId workspace_class = objc_getClass("NSWorkspace");
  if (!workspace_class) return std::nullopt;
  const Selectors& sel = selectors();
  ObjcId workspace = send_id(workspace_class, sel.shared_workspace);
  if (!workspace) return std::nullopt;
  ObjcId app = send_id(workspace, sel.frontmost_application);
  if (!app) return std::nullopt;
  if (send_int(app, sel.process_identifier) == static_cast<int>(getpid())) return std::nullopt;
  send_id(app, sel.retain);
  return PreviousApp(std::make_unique<RunningApplication>(app));
}

}  // namespace tovaro::overlay::macos

#endif
