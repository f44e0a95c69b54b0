/*
 * Gives out the pages built into the program as views that copy nothing, and wraps the studio one
 * in a ready reply.
 */
#include "pages.hpp"

#include <cstddef>

namespace tovaro::server {

namespace embedded {
// Generated at build time from studio/index.html (see pages_embed.cmake).
extern const unsigned char studio_page_bytes[];
// Needed beside the array, whose declaration here has no bound for `sizeof` to use.
extern const std::size_t studio_page_size;
extern const unsigned char host_page_bytes[];
extern const std::size_t host_page_size;
}  // namespace embedded

std::string_view studio_page() {
  return {reinterpret_cast<const char*>(embedded::studio_page_bytes), embedded::studio_page_size};
}

std::string_view host_page() {
  return {reinterpret_cast<const char*>(embedded::host_page_bytes), embedded::host_page_size};
}

std::shared_ptr<const PreparedReply> studio_reply() {
  return PreparedReply::make(fixed_reply("text/html; charset=utf-8", studio_page()));
}

}  // namespace tovaro::server
