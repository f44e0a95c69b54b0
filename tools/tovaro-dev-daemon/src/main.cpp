// tovaro-dev-daemon: a stand-in party host for development and demos.
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <tovaro/dev_daemon/daemon.hpp>
#include <tovaro/dev_daemon/options.hpp>
#include <tovaro/logging/log.hpp>

namespace {

constexpr const char* kHelp =
    R"(tovaro-dev-daemon: a small stand-in party host, for development and demos only.

It is not the Tovaro daemon. It lets tovaro-server and tovaro-overlay run on one machine
when no real daemon is there: it speaks the party protocol over WebSocket, keeps a party of
players on four seats, a library of four games, the playlist, game sessions and the vote,
and sends the whole party to every connection after each change.

Usage: tovaro-dev-daemon [--help]

Environment:
  TOVARO_ADDR              host:port to listen on (default 127.0.0.1:7912)
  TOVARO_DEV_GAME_SECONDS  how long a started game runs before the vote opens (default 60)
  TOVARO_LOG               log filter (default "tovaro_dev_daemon=info")
)";

// Tells an unset variable from an empty one: an empty TOVARO_ADDR does not get the default but
// reaches the parser, which refuses it for having no colon. The name is copied because getenv
// needs a terminated string.
std::optional<std::string> from_environment(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace

// Exits with 0 after help or a signal, 2 for an unknown argument, and 1 for a bad setting or an
// address it cannot listen on.
int main(int argc, char** argv) {
  namespace dev = tovaro::dev_daemon;
  // Runs before the environment is read, so --help works even with broken settings. The first
  // argument already decides the result.
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    }
    std::fprintf(stderr, "tovaro-dev-daemon: unknown argument \"%s\" (see --help)\n", argv[i]);
    return 2;
  }
  tovaro::log::init("TOVARO_LOG", "tovaro_dev_daemon=info");

  auto options = dev::read_options(from_environment);
  if (!options) {
    std::fprintf(stderr, "tovaro-dev-daemon: %s\n", options.error().c_str());
    return 1;
  }
  // One thread runs everything, which the daemon's unlocked state relies on. Declared before the
  // daemon so that it is destroyed after it: the daemon's destructor still posts to it.
  boost::asio::io_context ioc(1);
  auto daemon = dev::DevDaemon::start(ioc, options->listen, options->timing);
  if (!daemon) {
    std::fprintf(stderr, "tovaro-dev-daemon: cannot listen on %s:%u: %s\n",
                 options->listen.address().to_string().c_str(), options->listen.port(),
                 daemon.error().c_str());
    return 1;
  }
  tovaro::log::info("tovaro_dev_daemon",
                    "dev daemon (for development and demos) listening on ws://" +
                        options->listen.address().to_string() + ":" +
                        std::to_string((*daemon)->port()));
  boost::asio::signal_set signals(ioc, SIGINT, SIGTERM);
  // The accept loop always has work pending, so run returns only through this stop.
  signals.async_wait([&](const boost::system::error_code&, int) { ioc.stop(); });
  ioc.run();
  return 0;
}
