/*
 * Fakes the capture of the application in front: each capture is journalled, and when there is an
 * application it yields a handle that journals its own activation and release. The handles share
 * ownership of the journal, so they can write to it even while being destroyed.
 */
#include "support/fake_focus.hpp"

namespace tovaro::overlay::testing {
namespace {

class FakeApp final : public macos::AppRef {
 public:
  FakeApp(std::shared_ptr<FocusJournal> journal, std::string name)
      : journal_(std::move(journal)), name_(std::move(name)) {}
  ~FakeApp() override {
    if (held_) journal_->add("release " + name_);
  }
  void activate_and_release() override {
    journal_->add("activate " + name_ + " 2");
    journal_->add("release " + name_);
    // Keeps the destructor from journalling a second release.
    held_ = false;
  }

 private:
  std::shared_ptr<FocusJournal> journal_;
  std::string name_;
  bool held_ = true;
};

}  // namespace

std::optional<macos::PreviousApp> FakeFocus::capture_frontmost_app() {
  if (!journal_->frontmost) {
    journal_->add("capture none");
    return std::nullopt;
  }
  journal_->add("capture " + *journal_->frontmost);
  return macos::PreviousApp(std::make_unique<FakeApp>(journal_, *journal_->frontmost));
}

}  // namespace tovaro::overlay::testing
