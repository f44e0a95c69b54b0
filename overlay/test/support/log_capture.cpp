#include "support/log_capture.hpp"

#include <cstdio>
#include <mutex>
#include <thread>

#include "tovaro/logging/log.hpp"

namespace tovaro::overlay::testing {
namespace {

// The installed logger keeps this file for the rest of the process.
std::FILE* log_file() {
  static std::FILE* file = [] {
    std::FILE* f = std::tmpfile();
    log::install(log::parse_filter("info").filter, false, f);
    return f;
  }();
  return file;
}

// Reads the log from `offset` through the stream the logger writes to (no path to reopen it
// by is portable), holding the stream's lock so that no line is written meanwhile.
std::string read_from(long offset) {
  std::FILE* file = log_file();
  std::string text;
  flockfile(file);
  std::fflush(file);
  if (std::fseek(file, offset, SEEK_SET) == 0) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  }
  std::fseek(file, 0, SEEK_END);
  funlockfile(file);
  return text;
}

long end_offset() {
  std::FILE* f = log_file();
  std::fflush(f);
  return std::ftell(f);
}

}  // namespace

LogCapture::LogCapture() : start_(end_offset()) {}

std::vector<std::string> LogCapture::lines() const {
  const std::string text = read_from(start_);
  std::vector<std::string> out;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) break;  // a line still being written
    std::string line = text.substr(begin, end - begin);
    // Drop the timestamp: "2026-...Z  WARN target: message" -> " WARN target: message".
    if (auto space = line.find(' '); space != std::string::npos) line.erase(0, space + 1);
    out.push_back(std::move(line));
    begin = end + 1;
  }
  return out;
}

std::size_t LogCapture::count(std::string_view text) const {
  std::size_t n = 0;
  for (const auto& line : lines()) n += line.find(text) != std::string::npos;
  return n;
}

bool LogCapture::wait_for(std::string_view text, std::size_t n,
                          std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (count(text) < n) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace tovaro::overlay::testing
