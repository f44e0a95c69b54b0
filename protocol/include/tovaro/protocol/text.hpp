#pragma once
// Text checks shared by the programs for bytes that come from outside (environment variables,
// decoded URL segments, files).

#include <tovaro/json/utf8.hpp>

namespace tovaro::protocol {

// True when the bytes are well-formed UTF-8 (see tovaro/json/utf8.hpp).
using json::is_utf8;

}  // namespace tovaro::protocol
