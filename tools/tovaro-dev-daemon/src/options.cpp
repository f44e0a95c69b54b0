/*
 * Turns two environment variables into the daemon's options: the address to listen on and the
 * length of a game. read_options looks each one up, the parsers turn its text into a value, and
 * the first bad value ends the read with an error that names the variable.
 */
#include <charconv>
#include <tovaro/dev_daemon/options.hpp>
#include <tovaro/protocol/party.hpp>

namespace tovaro::dev_daemon {

namespace asio = boost::asio;

namespace {

// Accepts the text only when the number uses up all of it, so "80x" and an empty string both give
// nullopt. A value too big for Int fails as well, such as 70000 for a 16-bit port.
template <class Int>
std::optional<Int> parse_number(std::string_view text) {
  Int value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::expected<asio::ip::tcp::endpoint, std::string> parse_listen_address(std::string_view text) {
  // Splits at the last colon, because an IPv6 host has colons of its own: "[::1]:80" gives "[::1]"
  // and "80".
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    return std::unexpected("expected host:port, got \"" + std::string(text) + "\"");
  }
  std::string_view host = text.substr(0, colon);
  auto port = parse_number<std::uint16_t>(text.substr(colon + 1));
  if (!port) return std::unexpected("invalid port in \"" + std::string(text) + "\"");
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  // make_address reads only IP literals and looks up no names, so this one name is mapped by hand.
  if (host == "localhost") host = "127.0.0.1";
  boost::system::error_code ec;
  auto address = asio::ip::make_address(std::string(host), ec);
  if (ec) return std::unexpected("invalid IP address \"" + std::string(host) + "\"");
  return asio::ip::tcp::endpoint(address, *port);
}

std::expected<Options, std::string> read_options(const Environment& getenv) {
  Options options;
  auto listen = parse_listen_address(
      getenv("TOVARO_ADDR").value_or(std::string(protocol::default_daemon_address)));
  if (!listen) return std::unexpected("TOVARO_ADDR: " + listen.error());
  options.listen = *listen;
  if (auto seconds_text = getenv("TOVARO_DEV_GAME_SECONDS")) {
    auto seconds = parse_number<unsigned>(*seconds_text);
    if (!seconds || *seconds == 0 || *seconds > 24 * 3600) {
      return std::unexpected(
          "TOVARO_DEV_GAME_SECONDS: expected a number of seconds from 1 to "
          "86400, got \"" +
          *seconds_text + "\"");
    }
    options.timing.game_length = std::chrono::seconds(*seconds);
  }
  return options;
}

}  // namespace tovaro::dev_daemon
