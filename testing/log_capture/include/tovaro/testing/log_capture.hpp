#pragma once
// Reads back what the process's logger wrote. The logger is installed once per test binary,
// writing every INFO-and-above line to a temporary file; a capture sees the lines written
// after it was made.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tovaro::overlay::testing {

class LogCapture {
 public:
  LogCapture();

  // Lines written since the capture was made, in order, without the timestamp.
  std::vector<std::string> lines() const;
  // How many of those lines contain `text`.
  std::size_t count(std::string_view text) const;
  // Waits until `count(text) >= n`; false when `timeout` passes first.
  bool wait_for(std::string_view text, std::size_t n, std::chrono::milliseconds timeout) const;

 private:
  long start_ = 0;
};

}  // namespace tovaro::overlay::testing
