#pragma once
// The catalog checker's command line, apart from the process so tests can drive it.

#include <ostream>
#include <span>
#include <string_view>

namespace tovaro::catalog_tool {

// Runs one command (`args` excludes the program name) and returns the exit status:
// 0 when the catalog is clean or help was asked for, 1 when it has problems, 2 on wrong usage.
int run(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);

}  // namespace tovaro::catalog_tool
