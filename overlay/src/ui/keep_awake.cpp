/*
 * Asks macOS, through the Objective-C runtime and without any Objective-C source, not to slow this
 * process down; on other platforms the function body is empty.
 */
#include "ui/keep_awake.hpp"

#if defined(__APPLE__)
#include <objc/message.h>
#include <objc/runtime.h>
#endif

namespace tovaro::overlay::ui {

void keep_frames_coming() {
#if defined(__APPLE__)
  // NSActivityUserInitiatedAllowingIdleSystemSleep: no App Nap, while the machine may still
  // sleep when idle.
  constexpr unsigned long long user_initiated_allowing_idle_sleep = 0x00FFFFFFULL & ~(1ULL << 20);
  Class process_info_class = objc_getClass("NSProcessInfo");
  Class string_class = objc_getClass("NSString");
  // Classes are looked up by name at run time, so a process without Foundation loaded gets null
  // here and carries on without the request.
  if (process_info_class == nullptr || string_class == nullptr) return;
  // objc_msgSend must be called through a pointer with the method's exact signature, or arguments
  // may be passed in the wrong places.
  id info = reinterpret_cast<id (*)(Class, SEL)>(objc_msgSend)(process_info_class,
                                                               sel_registerName("processInfo"));
  id reason = reinterpret_cast<id (*)(Class, SEL, const char*)>(objc_msgSend)(
      string_class, sel_registerName("stringWithUTF8String:"),
      "game controllers are read every frame");
  if (info == nullptr || reason == nullptr) return;
  id activity = reinterpret_cast<id (*)(id, SEL, unsigned long long, id)>(objc_msgSend)(
      info, sel_registerName("beginActivityWithOptions:reason:"),
      user_initiated_allowing_idle_sleep, reason);
  // Held, never ended: the activity lasts as long as the process.
  if (activity != nullptr)
    reinterpret_cast<id (*)(id, SEL)>(objc_msgSend)(activity, sel_registerName("retain"));
#endif
}

}  // namespace tovaro::overlay::ui
