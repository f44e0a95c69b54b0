#include "tovaro/server/pages.hpp"

#if defined(__linux__) && defined(TOVARO_LINUX_FAST_PATHS)
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstddef>

namespace tovaro::server {

namespace embedded {
// Generated at build time from studio/index.html (see pages_embed.cmake).
extern const unsigned char studio_page_bytes[];
extern const std::size_t studio_page_size;
}  // namespace embedded

namespace {

// The page's bytes copied once into a sealed in-memory file, so that every reply is sent with
// sendfile straight from it, as a site file is, without passing the bytes through the
// program. -1 when the system cannot make one (or has no such files); the bytes are then sent
// from memory.
// The descriptor stays open while the program runs.
int studio_page_file() {
#if defined(__linux__) && defined(TOVARO_LINUX_FAST_PATHS)
  static const int fd = [] {
    const std::string_view page = studio_page();
    int file = ::memfd_create("tovaro-studio-page", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (file < 0) return -1;
    std::size_t written = 0;
    while (written < page.size()) {
      ssize_t n = ::write(file, page.data() + written, page.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::close(file);
        return -1;
      }
      written += static_cast<std::size_t>(n);
    }
    ::fcntl(file, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    return file;
  }();
  return fd;
#else
  return -1;  // sealed in-memory files are Linux's: elsewhere the bytes go out from memory
#endif
}

}  // namespace

std::string_view studio_page() {
  return {reinterpret_cast<const char*>(embedded::studio_page_bytes), embedded::studio_page_size};
}

asio::awaitable<Response> serve_studio(RequestContext /*context*/) {
  co_return fixed_reply("text/html; charset=utf-8", studio_page(), studio_page_file());
}

}  // namespace tovaro::server
