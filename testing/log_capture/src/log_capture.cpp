/*
 * Lets tests read the process's log by pointing the logger at one temporary file and remembering
 * where each capture begins. The constructor installs the filter and then stores the end of the
 * file; lines() flushes the writer, reads from that offset and splits the text, and count and
 * wait_for build on it. File and filter are shared by all captures, so a new filter also affects
 * what older captures see.
 */
#include "tovaro/testing/log_capture.hpp"

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "tovaro/logging/log.hpp"

namespace tovaro::testing {
namespace {

// The file the logger writes to, kept for the rest of the process: the logger may still
// write from other threads after a capture is gone. Readers open it again by name.
struct LogFile {
  LogFile() {
    std::string name = "tovaro-log-capture-";
    name += std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    path = (std::filesystem::temp_directory_path() / name).string();
    writer = std::fopen(path.c_str(), "w");
  }
  ~LogFile() {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }

  std::string path;
  std::FILE* writer = nullptr;
  std::string filter;
  std::mutex mutex;
};

LogFile& log_file() {
  static LogFile file;
  return file;
}

void install(std::string_view filter) {
  LogFile& file = log_file();
  std::lock_guard lock(file.mutex);
  // Filters are compared as text, so a repeated "info" leaves the installed logger alone.
  if (file.filter == filter) return;
  file.filter = filter;
  log::install(log::parse_filter(filter).filter, false, file.writer);
}

// Uses its own handle, which leaves the writer's position untouched. A file that cannot be opened
// reads as empty.
std::string read_from(long offset) {
  std::string text;
  std::FILE* reader = std::fopen(log_file().path.c_str(), "r");
  if (!reader) return text;
  std::fseek(reader, offset, SEEK_SET);
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, reader)) > 0) text.append(buffer, n);
  std::fclose(reader);
  return text;
}

long end_offset() {
  std::FILE* f = log_file().writer;
  std::fflush(f);
  return std::ftell(f);
}

}  // namespace

LogCapture::LogCapture(std::string_view filter) {
  install(filter);
  // Taken after the install, so that whatever was written up to then stays out of this capture.
  start_ = end_offset();
}

std::vector<std::string> LogCapture::lines() const {
  std::fflush(log_file().writer);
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
  // Adds 0 or 1 per line, so a line that holds the text twice counts once.
  for (const auto& line : lines()) n += line.find(text) != std::string::npos;
  return n;
}

bool LogCapture::wait_for(std::string_view text, std::size_t n,
                          std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The count is checked before the deadline, so even a zero timeout looks once.
  while (count(text) < n) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace tovaro::testing
