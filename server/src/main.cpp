// tovaro-server: the HTTP server phones talk to, on port 7913 of every IPv4 interface, serving
// "site" and "catalog/games" from the working directory.

#include <charconv>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string_view>

#include "tovaro/logging/log.hpp"
#include "tovaro/protocol/lan.hpp"
#include "tovaro/server/server.hpp"

namespace {

constexpr std::string_view usage =
    "usage: tovaro-server\n"
    "Serves the phone studio on http://0.0.0.0:7913 until stopped. Takes no arguments.\n"
    "Serves static files from ./site and the store from ./catalog/games (either may be missing).\n"
    "Environment: TOVARO_LOG (log filter, default tovaro_server=info), NO_COLOR (plain output),\n"
    "  TOVARO_MAX_PROFILE_BYTES (what the saved profiles may take together, as JSON text;\n"
    "  default 67108864, 64 MiB; a save past it is refused with 507).\n";

// TOVARO_MAX_PROFILE_BYTES: a whole number of bytes, at least 1.
std::optional<std::size_t> read_byte_count(std::string_view text) {
  std::size_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || value == 0) return std::nullopt;
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tovaro::server;

  // No options: any argument is answered with the usage, so that `--help` does not start a
  // server, and a mistyped argument does not either.
  if (argc > 1) {
    const std::string_view argument = argv[1];
    if (argument == "--help" || argument == "-h") {
      std::cout << usage;
      return EXIT_SUCCESS;
    }
    std::cerr << "tovaro-server: unknown argument `" << argument << "`\n" << usage;
    return 2;
  }

  ServerConfig config;
  if (const char* bound = std::getenv("TOVARO_MAX_PROFILE_BYTES")) {
    auto bytes = read_byte_count(bound);
    if (!bytes) {
      std::cerr << "Error: TOVARO_MAX_PROFILE_BYTES must be a whole number of bytes above 0, not `"
                << bound << "`\n";
      return 1;
    }
    config.max_profile_bytes = *bytes;
  }

  tovaro::log::init("TOVARO_LOG", "tovaro_server=info");
  raise_descriptor_limit();

  auto server = start_server(std::move(config));
  if (!server) {
    if (server.error().stage == StartError::Stage::runtime) {
      std::cerr << "Failed building the Runtime: " << server.error().message << '\n';
      return EXIT_FAILURE;
    }
    std::cerr << "Error: " << server.error().message << '\n';
    return 1;
  }
  // Where phones open the studio, as the QR code holds it (./scripts/run reads it here).
  tovaro::log::info("tovaro_server::address", "phones open",
                    {{"url", tovaro::protocol::web_base_url() + "/mobile"}});
  // Ctrl-C or a TERM signal: the requests under way finish (2 s at most), then status 0.
  server->serve_until_signalled();
  return 0;
}
