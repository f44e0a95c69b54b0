#pragma once
// The dev daemon's side of the wire: the daemon messages it sends, as compact JSON text in
// the form clients decode. Optional fields without a value are left out; lists are always
// written. Game settings are not written (this stand-in declares none), and neither is a
// game's launch spec.

#include <cstdint>
#include <string>
#include <string_view>
#include <tovaro/protocol/types.hpp>

namespace tovaro::dev_daemon {

std::string write_party(const protocol::PartySnapshot& party);
std::string welcome_message(const protocol::PartySnapshot& party,
                            std::uint32_t protocol_version = 1);
std::string party_state_message(const protocol::PartySnapshot& party);
std::string error_message(std::string_view message);

}  // namespace tovaro::dev_daemon
