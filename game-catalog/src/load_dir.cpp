/*
 * Turns a directory of JSON files into one list of entries sorted by id, or into the list of what
 * is wrong with it. load_dir lists the *.json paths, then takes each file through reading,
 * parse_entry and validate; a failed step adds a problem and the walk goes on, so one run reports
 * on every file. The ids are compared across files only after that walk, and nothing is kept
 * between calls.
 */
#include <tovaro/game_catalog/load_dir.hpp>
#include <tovaro/protocol/text.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>

#include <tovaro/game_catalog/parse.hpp>
#include <tovaro/game_catalog/validate.hpp>

#include "text.hpp"

namespace tovaro::game_catalog {
namespace {

namespace fs = std::filesystem;

std::string errno_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// The whole file as UTF-8 text, or why it cannot be had. Only regular files are read, so a
// directory, a FIFO or a device named *.json never blocks or floods the reader.
std::expected<std::string, std::string> read_text_file(const fs::path& path) {
  // O_NONBLOCK keeps the open of a FIFO without a writer from waiting. The type is then checked on
  // the open descriptor, so the file that is checked is the file that is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(errno_text(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  struct stat info{};
  if (::fstat(fd, &info) != 0) return std::unexpected(errno_text(errno));
  if (S_ISDIR(info.st_mode)) return std::unexpected(errno_text(EISDIR));
  if (!S_ISREG(info.st_mode)) return std::unexpected("not a regular file");

  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  if (!protocol::is_utf8(text)) return std::unexpected("the file is not valid UTF-8 text");
  return text;
}

// The *.json paths of the directory, in byte order of their names.
std::expected<std::vector<fs::path>, std::string> list_json_files(const fs::path& directory) {
  std::error_code ec;
  fs::directory_iterator it(directory, ec);
  const auto cannot_read = [&](const std::error_code& error) {
    return std::unexpected("cannot read " + directory.string() + ": " + error.message());
  };
  if (ec) return cannot_read(ec);

  std::vector<fs::path> paths;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return cannot_read(ec);
    const fs::path& path = it->path();
    if (path.extension() == ".json") paths.push_back(path);
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops without
  // entering its body again; this check is what sees that error.
  if (ec) return cannot_read(ec);
  std::ranges::sort(paths, {}, [](const fs::path& p) { return p.filename().string(); });
  return paths;
}

}  // namespace

std::expected<std::vector<CatalogEntry>, Problems> load_dir(const fs::path& directory) {
  auto paths = list_json_files(directory);
  if (!paths) return std::unexpected(Problems{std::move(paths.error())});

  Problems problems;
  std::vector<CatalogEntry> entries;
  for (const fs::path& path : *paths) {
    std::string file = path.filename().string();
    if (!protocol::is_utf8(file)) file.clear();

    auto contents = read_text_file(path);
    if (!contents) {
      problems.push_back(file + ": unreadable: " + contents.error());
      continue;
    }
    auto entry = parse_entry(*contents);
    if (!entry) {
      problems.push_back(file + ": " + entry.error().message());
      continue;
    }
    for (const std::string& message : validate(*entry, file)) {
      problems.push_back(file + ": " + message);
    }
    // An entry that broke a rule is kept too, so the id check below covers every file that parsed.
    entries.push_back(std::move(*entry));
  }

  // With the id "a" in both a.json and b.json, b.json is reported for its file name and the id
  // once more here.
  std::set<std::string, std::less<>> seen;
  for (const CatalogEntry& entry : entries) {
    if (!seen.insert(entry.id).second) problems.push_back("duplicate id '" + entry.id + "'");
  }

  if (!problems.empty()) return std::unexpected(std::move(problems));
  // File-name order is not id order: a-b.json comes before a.json because '-' is below '.', while
  // the id a comes before a-b.
  std::ranges::stable_sort(entries, {}, &CatalogEntry::id);
  return entries;
}

}  // namespace tovaro::game_catalog
