// A tovaro-server on a free loopback port with the given root folder, for the installer
// benchmark. Prints "port N" once listening, then serves until terminated.
#include <cstdio>
#include <iostream>

#include "tovaro/server/config.hpp"
#include "tovaro/server/server.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: bench_installer_server ROOT\n";
    return 2;
  }
  tovaro::server::ServerConfig config;
  config.address = "127.0.0.1";
  config.port = 0;
  config.root = argv[1];
  auto server = tovaro::server::start_server(config);
  if (!server) {
    std::cerr << "cannot start: " << server.error().message << '\n';
    return 1;
  }
  std::cout << "port " << server->port() << std::endl;
  server->serve_until_signalled();
}
