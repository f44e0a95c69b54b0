#include "pages.hpp"

#if defined(__linux__) && defined(TOVARO_LINUX_FAST_PATHS)
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstddef>
#include <optional>

namespace tovaro::server {

namespace embedded {
// Generated at build time from studio/index.html (see pages_embed.cmake).
extern const unsigned char studio_page_bytes[];
extern const std::size_t studio_page_size;
extern const unsigned char host_page_bytes[];
extern const std::size_t host_page_size;
}  // namespace embedded

namespace {

#if defined(__linux__) && defined(TOVARO_LINUX_FAST_PATHS)
// The page's bytes copied once into a sealed in-memory file, so that a reply is sent with
// sendfile straight from it, as a site file is (bench/static measures that well ahead of
// writing the bytes from memory). -1 when the system cannot make one. The descriptor stays
// open while the program runs.
int studio_page_file() {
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
}

// The page as a file reply of its own (a descriptor of the in-memory file that the reply
// closes); none when there is no such file.
std::optional<FileResponse> studio_file_reply() {
  const int shared = studio_page_file();
  if (shared < 0) return std::nullopt;
  const int own = ::fcntl(shared, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return std::nullopt;
  boost::beast::file file;
  file.native_handle(own);
  FileResponse response{http::status::ok, 11};
  boost::system::error_code ec;
  response.body().reset(std::move(file), ec);
  if (ec) return std::nullopt;
  response.set(http::field::content_type, "text/html; charset=utf-8");
  response.prepare_payload();
  return response;
}
#endif

}  // namespace

std::string_view studio_page() {
  return {reinterpret_cast<const char*>(embedded::studio_page_bytes), embedded::studio_page_size};
}

std::string_view host_page() {
  return {reinterpret_cast<const char*>(embedded::host_page_bytes), embedded::host_page_size};
}

asio::awaitable<Response> serve_studio(RequestContext /*context*/) {
#if defined(__linux__) && defined(TOVARO_LINUX_FAST_PATHS)
  if (auto reply = studio_file_reply()) co_return std::move(*reply);
#endif
  co_return fixed_reply("text/html; charset=utf-8", studio_page());
}

}  // namespace tovaro::server
