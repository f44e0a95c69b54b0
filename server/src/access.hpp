#pragma once
// Who may act. A phone acts for its own guest only: the key it sent when it first saved the
// profile (`Authorization: Bearer <key>`) must come with every request that acts on that
// profile. Host powers belong to the computer the server runs on: a loopback peer, naming
// the server by a loopback host, from no web page but the server's own.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/address.hpp>

#include "http.hpp"

namespace tovaro::server {

struct RequestContext;

// What a key may be: 22 to 128 characters of A-Z a-z 0-9 - _ (a phone's key is 32 random
// bytes written base64url, 43 characters).
inline constexpr std::size_t min_key_length = 22;
inline constexpr std::size_t max_key_length = 128;

inline constexpr std::string_view not_your_profile = "This profile belongs to another phone.";
inline constexpr std::string_view kept_out_text = "The host has asked you to leave this party.";

// The key the request carries: none without an Authorization header, the key for a well-formed
// "Bearer <key>", or the reason the header is refused (given with 400).
std::expected<std::optional<std::string>, std::string> read_phone_key(const Request& request);

// Equal keys, in a time that does not depend on where they differ.
bool same_key(std::string_view a, std::string_view b);

// The refusal of a request that acts on the profile `profile_id` without its owner's key
// (400 for a malformed header, 403 for a missing or wrong key); none when it may go on (the
// profile is its own, open, or not stored). Every per-profile route calls it first.
std::optional<StringResponse> refuse_unless_owner(const RequestContext& context,
                                                  std::string_view profile_id);

// A peer on this computer: 127.0.0.0/8 or ::1, the IPv4-mapped forms included.
bool is_host_peer(const boost::asio::ip::address& peer);
// The server's own origin as a page on this computer has it: "http://127.0.0.1:<port>",
// "http://localhost:<port>" or "http://[::1]:<port>".
bool is_own_origin(std::string_view origin, std::uint16_t port);
// A Host header that names this computer ("127.0.0.1", "localhost" or "[::1]", with the port
// or without), so that a page whose name was pointed at 127.0.0.1 cannot read host replies.
bool is_own_host(std::string_view host, std::uint16_t port);

// The refusal (403) of a host request from elsewhere: another peer, another Host, or another
// page's Origin; none when it comes from the host computer itself.
std::optional<StringResponse> refuse_unless_host(const RequestContext& context);

}  // namespace tovaro::server
