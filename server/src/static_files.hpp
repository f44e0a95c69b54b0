#pragma once
// The static-file service: answers every request that no route claims with a file from the
// site folder.
//
//  - GET and HEAD only; any other method gets 405 with Allow "GET,HEAD".
//  - The request path, percent-decoded, names a file under the site folder. The target is
//    read leniently, as browsers send it ('|', '^' and the like as they are); one that cannot
//    be mapped to a path at all (not starting with "/", or a "%" that starts no escape) gets
//    404 with an empty body. A path with a ".." component or a NUL byte names no file; so does
//    a path that resolves outside the site folder (through a symbolic link), and anything that
//    is not a regular file or a folder.
//  - A folder named with a final "/" is served as its "index.html"; without it the reply is a
//    307 redirect to the same path with "/" appended.
//  - A file is streamed with a content type guessed from its extension, Last-Modified, and
//    Accept-Ranges. A single byte range gets 206 (at most `max_range_reply_bytes` of it per
//    reply, from the range's start) or 416; If-Modified-Since gets 304 when the file is not
//    newer; If-Unmodified-Since gets 412 when it is.
//  - A path that names no file gets "index.html" of the site folder with 200 and Content-Type
//    "text/html"; 404 with an empty body when that is missing too.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "http.hpp"
#include "router.hpp"

namespace tovaro::server {

// A byte-range reply is read into memory, so one reply carries at most this many bytes; a
// client asking for more gets the start of its range and asks again for the rest.
inline constexpr std::uint64_t max_range_reply_bytes = 1024 * 1024;

// The reply for `method` on the request target `target` (path and optional query, as sent)
// with the request's headers, from the folder `site`.
Response static_file_reply(const std::filesystem::path& site, http::verb method,
                           std::string_view target, const http::fields& headers);

// The router's fallback handler: `static_file_reply` from the configured site folder.
asio::awaitable<Response> serve_static(RequestContext context);

}  // namespace tovaro::server
