/*
 * Turns the arguments into help, a catalog check or a usage error, and returns the exit status
 * instead of ending the process. run chooses the branch, and check passes the folder to load_dir,
 * which yields either the games or a list of problems.
 */
#include "cli.hpp"

#include <tovaro/game_catalog/load_dir.hpp>

namespace tovaro::catalog_tool {
namespace {

constexpr std::string_view usage =
    "usage: tovaro-catalog check [DIR]\n"
    "       tovaro-catalog --help\n";

constexpr std::string_view help =
    "tovaro-catalog: checks a folder of game catalog files, one JSON file per game.\n"
    "\n"
    "  tovaro-catalog check [DIR]\n"
    "      Reads every *.json file in DIR (default: catalog/games) exactly as tovaro-server\n"
    "      does and checks each entry against the catalog rules. The server serves a catalog\n"
    "      only when it has no problem at all. Prints every problem, one per line, and exits\n"
    "      with status 1; or prints \"N games, no problems\" and exits with status 0.\n"
    "\n"
    "  tovaro-catalog --help\n"
    "      Shows this text.\n"
    "\n"
    "Wrong usage prints a short usage on standard error and exits with status 2.\n";

constexpr std::string_view default_dir = "catalog/games";

int check(std::string_view dir, std::ostream& out) {
  const auto result = game_catalog::load_dir(std::filesystem::path(dir));
  if (!result) {
    // Problems go to `out` because they are the result asked for; `err` is kept for wrong usage.
    for (const std::string& problem : result.error()) out << problem << '\n';
    return 1;
  }
  out << result->size() << " games, no problems\n";
  return 0;
}

}  // namespace

int run(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h" || args[0] == "help")) {
    out << help;
    return 0;
  }
  // The emptiness test must come before args[0]. "check a b" has three arguments and falls through
  // to the usage text.
  if (!args.empty() && args[0] == "check" && args.size() <= 2) {
    return check(args.size() == 2 ? args[1] : default_dir, out);
  }
  err << usage;
  return 2;
}

}  // namespace tovaro::catalog_tool
