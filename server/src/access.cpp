/*
 * Answers two questions about a request: whether its bearer key may act on a given profile, and
 * whether it comes from the computer the server runs on. Both refusal functions return a ready
 * reply to send, or nothing when the request may go on. The profile check parses the header first,
 * then asks the shared state under its lock. The host check needs no state and goes from peer
 * address to Host to Origin, stopping at the first mismatch.
 */
#include "access.hpp"

#include <algorithm>
#include <array>

#include <boost/algorithm/string/predicate.hpp>

#include "router.hpp"

namespace tovaro::server {
namespace {

bool is_key_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

StringResponse host_only() {
  return text_reply(http::status::forbidden,
                    "This page is for the host: open it on the computer the party runs on, "
                    "at http://127.0.0.1:7913/host.");
}

}  // namespace

std::expected<std::optional<std::string>, std::string> read_phone_key(const Request& request) {
  auto [first, last] = request.equal_range(http::field::authorization);
  if (first == last) return std::nullopt;
  // A repeated header is refused rather than one of the two being picked.
  if (std::next(first) != last) {
    return std::unexpected("The request carries more than one Authorization header.");
  }
  constexpr std::string_view scheme = "Bearer ";
  const std::string_view value = first->value();
  if (!boost::algorithm::istarts_with(value, scheme)) {
    return std::unexpected("The Authorization header must be `Bearer <key>`.");
  }
  // The scheme matches in any letter case, but exactly one space is cut off: a second one stays in
  // the key and fails the character check below.
  const std::string_view key = value.substr(scheme.size());
  if (key.size() < min_key_length || key.size() > max_key_length) {
    return std::unexpected("The key must be " + std::to_string(min_key_length) + " to " +
                           std::to_string(max_key_length) + " characters long.");
  }
  if (!std::ranges::all_of(key, is_key_character)) {
    return std::unexpected("The key may hold only the characters A-Z, a-z, 0-9, - and _.");
  }
  return std::string(key);
}

bool same_key(std::string_view a, std::string_view b) {
  // Every byte of `a` is looked at whatever `b` is; only the lengths may end it sooner, and a
  // key's length is no secret.
  unsigned difference = a.size() == b.size() ? 0u : 1u;
  // Differences are OR-ed in, so a bit once set stays set: "abc" against "abd" leaves 0x63 ^ 0x64
  // = 0x07.
  for (std::size_t i = 0; i < a.size(); ++i) {
    const unsigned char other = i < b.size() ? static_cast<unsigned char>(b[i]) : 0u;
    difference |= static_cast<unsigned char>(a[i]) ^ other;
  }
  return difference == 0;
}

std::optional<StringResponse> refuse_unless_owner(const RequestContext& context,
                                                  std::string_view profile_id) {
  auto key = read_phone_key(context.request);
  // Only a malformed header ends here; a missing one is a valid result holding no key, which the
  // state judges.
  if (!key) return text_reply(http::status::bad_request, std::move(key.error()));
  const bool allowed = context.state.with(
      [profile_id, &key](ServerState& state) { return state.may_act_for(profile_id, *key); });
  if (allowed) return std::nullopt;
  return text_reply(http::status::forbidden, std::string(not_your_profile));
}

bool is_host_peer(const boost::asio::ip::address& peer) {
  if (peer.is_v4()) return peer.to_v4().is_loopback();
  const auto v6 = peer.to_v6();
  if (v6.is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).is_loopback();
  }
  return v6.is_loopback();
}

namespace {

constexpr std::array<std::string_view, 3> host_names{"127.0.0.1", "localhost", "[::1]"};

}  // namespace

bool is_own_origin(std::string_view origin, std::uint16_t port) {
  const std::string suffix = ":" + std::to_string(port);
  return std::ranges::any_of(host_names, [&](std::string_view name) {
    return origin.size() == 7 + name.size() + suffix.size() && origin.starts_with("http://") &&
           origin.substr(7, name.size()) == name && origin.ends_with(suffix);
  });
}

bool is_own_host(std::string_view host, std::uint16_t port) {
  const std::string suffix = ":" + std::to_string(port);
  return std::ranges::any_of(host_names, [&](std::string_view name) {
    return host == name || (host.size() == name.size() + suffix.size() && host.starts_with(name) &&
                            host.ends_with(suffix));
  });
}

std::optional<StringResponse> refuse_unless_host(const RequestContext& context) {
  if (!is_host_peer(context.peer.address())) return host_only();
  const auto& request = context.request;
  const std::uint16_t port = context.local_port;
  auto [host_first, host_last] = request.equal_range(http::field::host);
  // The order matters: the field is dereferenced only once exactly one is known to exist.
  if (host_first == host_last || std::next(host_first) != host_last ||
      !is_own_host(host_first->value(), port)) {
    return host_only();
  }
  auto [origin_first, origin_last] = request.equal_range(http::field::origin);
  // A request without an Origin passes; otherwise each one must match, so "null" is refused.
  for (auto it = origin_first; it != origin_last; ++it) {
    if (!is_own_origin(it->value(), port)) {
      return text_reply(http::status::forbidden,
                        "Host requests are taken only from the host page itself.");
    }
  }
  return std::nullopt;
}

}  // namespace tovaro::server
