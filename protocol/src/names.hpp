#pragma once
// The value strings of the protocol's enumerations, indexed by the enumerator's value (the
// vote options' are public: `vote_option_names` in tovaro/protocol/party.hpp).

#include <array>
#include <string_view>

namespace tovaro::protocol::detail {

inline constexpr std::array<std::string_view, 2> role_names = {"game", "overlay"};
inline constexpr std::array<std::string_view, 4> occupant_names = {"local", "remote", "ai",
                                                                   "empty"};
inline constexpr std::array<std::string_view, 7> phase_names = {
    "created", "preparing", "ready", "running", "paused", "finished", "disposed"};
inline constexpr std::array<std::string_view, 7> phase_debug_names = {
    "Created", "Preparing", "Ready", "Running", "Paused", "Finished", "Disposed"};
inline constexpr std::array<std::string_view, 6> install_names = {
    "queued", "downloading", "verifying", "extracting", "installed", "failed"};
// The encoder spells these three words out itself when it writes a setting, so a change here has
// to be made there too.
inline constexpr std::array<std::string_view, 3> setting_kind_names = {"toggle", "number",
                                                                       "choice"};

}  // namespace tovaro::protocol::detail
