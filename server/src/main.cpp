// tovaro-server: the HTTP server phones talk to, on port 7913 of every IPv4 interface, serving
// "site" and "catalog/games" from the working directory.

#include <cstdlib>
#include <iostream>

#include "tovaro/logging/log.hpp"
#include "tovaro/server/server.hpp"

int main() {
  using namespace tovaro::server;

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
