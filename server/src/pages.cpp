#include "tovaro/server/pages.hpp"

#include <cstddef>

namespace tovaro::server {

namespace embedded {
// Generated at build time from studio/index.html (see pages_embed.cmake).
extern const unsigned char studio_page_bytes[];
extern const std::size_t studio_page_size;
}  // namespace embedded

std::string_view studio_page() {
  return {reinterpret_cast<const char*>(embedded::studio_page_bytes), embedded::studio_page_size};
}

asio::awaitable<Response> serve_studio(RequestContext /*context*/) {
  co_return fixed_reply("text/html; charset=utf-8", studio_page());
}

}  // namespace tovaro::server
