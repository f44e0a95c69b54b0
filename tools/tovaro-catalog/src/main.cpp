/*
 * Passes the arguments after the program name to run and returns its status.
 */
#include <iostream>
#include <string_view>
#include <vector>

#include "cli.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  return tovaro::catalog_tool::run(args, std::cout, std::cerr);
}
