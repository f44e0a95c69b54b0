#pragma once
// Reads back what the process's logger wrote. The first capture installs the logger, with its
// filter, on a temporary file that the process keeps; a capture with another filter installs
// it again. A capture sees the lines written after it was made.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tovaro::testing {

class LogCapture {
 public:
  // `filter` is a `TOVARO_LOG` directive list.
  explicit LogCapture(std::string_view filter = "info");

  // Lines written since the capture was made, in order, without the timestamp.
  std::vector<std::string> lines() const;
  // How many of those lines contain `text`.
  std::size_t count(std::string_view text) const;
  // Waits until `count(text) >= n`; false when `timeout` passes first.
  bool wait_for(std::string_view text, std::size_t n, std::chrono::milliseconds timeout) const;

 private:
  long start_ = 0;
};

}  // namespace tovaro::testing
