/*
 * Turns a join body into typed optional fields and, as a separate step, turns the daemon address
 * into an IP literal and port that can be connected to directly. The address check splits off the
 * port, tests the host and only then parses the port, so a foreign host is reported as such even
 * if its port is bad too.
 */
#include "join_request.hpp"

#include <array>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/ip/address.hpp>
#include <charconv>

#include "request_record.hpp"

namespace tovaro::server {

namespace {

// The loopback IP literal `host` stands for, or nothing when it names anything else.
std::optional<std::string> loopback_ip(std::string_view host) {
  // Answered from the text alone; the system's resolver might map the name elsewhere.
  if (boost::algorithm::iequals(host, "localhost")) return "127.0.0.1";
  boost::system::error_code ec;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    auto v6 = boost::asio::ip::make_address_v6(std::string(host.substr(1, host.size() - 2)), ec);
    if (ec) return std::nullopt;
    if (v6.is_loopback()) return "::1";
    if (v6.is_v4_mapped()) {
      auto v4 = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6);
      if (v4.is_loopback()) return v4.to_string();
    }
    return std::nullopt;
  }
  auto v4 = boost::asio::ip::make_address_v4(std::string(host), ec);
  if (ec || !v4.is_loopback()) return std::nullopt;
  return v4.to_string();
}

}  // namespace

std::expected<JoinSessionRequest, json::Error> read_join_request(const json::Value& value) {
  // The order here is also the order of the values when the body is an array.
  static constexpr std::array<std::string_view, 3> keys{"daemon_addr", "claim", "seat"};
  json::Reader reader(request_wording);
  json::Record record(reader, value, request_fields(keys));
  JoinSessionRequest request;
  request.daemon_addr = record.text("daemon_addr", json::Presence::optional);
  if (auto claim = record.uuid("claim", json::Presence::optional, "a UUID string"))
    request.claim = protocol::PlayerId(*claim);
  request.seat = record.number<protocol::SeatIndex>("seat", "a seat number from 0 to 255",
                                                    json::Presence::optional);
  return reader.result(std::move(request));
}

std::expected<DaemonEndpoint, AddressError> check_daemon_addr(std::string_view address) {
  // The last colon separates the port. In "[::1]:7912" it is at index 5, past the bracket at 4, so
  // the host is "[::1]". In "[::1]" it is at index 2, inside the brackets, so there is no port.
  auto colon = address.rfind(':');
  // Without a colon the whole text is the host; a bracketed IPv6 host holds colons itself.
  if (colon != std::string_view::npos && !address.empty() && address.front() == '[' &&
      address.find(']') > colon) {
    colon = std::string_view::npos;
  }
  std::string_view host = address.substr(0, colon);
  auto ip = loopback_ip(host);
  if (!ip) {
    return std::unexpected(AddressError{
        AddressProblem::not_loopback,
        "daemon_addr must name this machine (127.0.0.0/8, [::1] or localhost), not \"" +
            std::string(host) + "\""});
  }
  if (colon == std::string_view::npos) {
    return std::unexpected(AddressError{AddressProblem::unusable, "no port given"});
  }
  std::string_view port_text = address.substr(colon + 1);
  std::uint16_t port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // The whole text must be a number from 1 to 65535: "" and "+80" do not parse, "80x" stops before
  // the end, and "65536" does not fit in 16 bits.
  if (ec != std::errc{} || end != port_text.data() + port_text.size() || port == 0) {
    return std::unexpected(
        AddressError{AddressProblem::unusable, "invalid port \"" + std::string(port_text) + "\""});
  }
  return DaemonEndpoint{std::move(*ip), port};
}

}  // namespace tovaro::server
