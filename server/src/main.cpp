// tovaro-server: the HTTP server phones talk to, on port 7913 of every IPv4 interface, serving
// "site" and "catalog/games" from the working directory.

#include <cstdlib>
#include <iostream>
#include <string_view>

#include "tovaro/logging/log.hpp"
#include "tovaro/server/server.hpp"

namespace {

constexpr std::string_view usage =
    "usage: tovaro-server\n"
    "Serves the phone studio on http://0.0.0.0:7913 until stopped. Takes no arguments.\n"
    "Serves static files from ./site and the store from ./catalog/games (either may be missing).\n"
    "Environment: TOVARO_LOG (log filter, default tovaro_server=info), NO_COLOR (plain output).\n";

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

  auto runtime = build_runtime(0);
  if (!runtime) {
    std::cerr << "Failed building the Runtime: " << runtime.error().message << '\n';
    return EXIT_FAILURE;
  }
  tovaro::log::init("TOVARO_LOG", "tovaro_server=info");

  auto server = start_server(ServerConfig{}, std::move(*runtime));
  if (!server) {
    std::cerr << "Error: " << server.error().message << '\n';
    return 1;
  }
  server->wait();
  return 0;
}
