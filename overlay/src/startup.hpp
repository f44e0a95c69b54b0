#pragma once
// Start-up settings of tovaro-overlay, read from the environment.

#include <string>
#include <string_view>

namespace tovaro::overlay {

// The log-filter variable, shared with the server; only errors are written when it is unset.
inline constexpr const char* log_filter_variable = "TOVARO_LOG";
inline constexpr std::string_view default_log_filter = "error";

// The daemon address from the value of TOVARO_ADDR (null when unset): the value itself when
// it is valid UTF-8, otherwise `protocol::default_daemon_address`. Nothing else is checked
// here; an address the link cannot use makes it retry for ever.
std::string daemon_address(const char* value);

}  // namespace tovaro::overlay
