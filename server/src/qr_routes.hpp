#pragma once
// The QR routes: SVG images of a link to the studio page under the host's LAN address, looked
// up afresh on every request.
//   GET "/qr"              → web_base_url() + "/mobile", drawn for 200 pixels
//   GET "/qr/:session_id"  → web_base_url() + "/session/" + the id as decoded from the path
//                            (not re-encoded), drawn for 220 pixels
// 200 with Content-Type "image/svg+xml"; 414 with a plain-text reason when the link is too
// long for any QR code.

#include <boost/asio/awaitable.hpp>

#include "http.hpp"
#include "router.hpp"

namespace tovaro::server {

asio::awaitable<Response> serve_qr(RequestContext context);
asio::awaitable<Response> serve_session_qr(RequestContext context);

}  // namespace tovaro::server
