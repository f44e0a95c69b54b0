#pragma once
// A recording focus handover: says which application is in front and writes down every
// capture, activation and release in one shared journal, so tests can check their order
// against the commands sent.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tovaro/overlay/macos.hpp"

namespace tovaro::overlay::testing {

struct FocusJournal {
  // "capture", "capture none", "activate <app> 2", "release <app>".
  std::vector<std::string> entries;
  // The application in front; nothing means none (or the overlay itself).
  std::optional<std::string> frontmost = "game";
  // Run before each entry is written (tests use it to log the commands sent so far first).
  std::function<void()> before_entry;

  void add(std::string entry) {
    if (before_entry) before_entry();
    entries.push_back(std::move(entry));
  }
};

class FakeFocus final : public macos::FocusHandover {
 public:
  explicit FakeFocus(std::shared_ptr<FocusJournal> journal) : journal_(std::move(journal)) {}

  std::optional<macos::PreviousApp> capture_frontmost_app() override;

 private:
  std::shared_ptr<FocusJournal> journal_;
};

}  // namespace tovaro::overlay::testing
