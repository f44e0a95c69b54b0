#pragma once
// The studio page, compiled into the program from studio/index.html at build time and served
// from memory, unchanged, on GET "/studio", "/mobile" and "/session/:session_id".

#include <memory>
#include <string_view>

#include "http.hpp"

namespace tovaro::server {

// The page's bytes, exactly as in the source file.
std::string_view studio_page();
// The host page's bytes (studio/host.html), served by the host routes.
std::string_view host_page();

// 200 with the studio page, Content-Type "text/html; charset=utf-8", the reply of its routes.
// The session id of "/session/:session_id" is for the page to read from its own address, not
// for the server.
std::shared_ptr<const PreparedReply> studio_reply();

}  // namespace tovaro::server
