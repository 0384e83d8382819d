#pragma once

#include <CLI/CLI.hpp>
#include <optional>

namespace zeroconfig::tools {

// Parses the command line into `app`, the way both tools answer a command
// line: nothing when it parsed; otherwise the exit status, after printing
// the help or version on stdout (0) or the usage error on stderr (2).
std::optional<int> ParseOrExitStatus(CLI::App& app, int argc, const char* const* argv);

// CLI::Range without the text it adds to the value's name in the help
// ("INT:INT in [1 - 5]"), so that the help names each value once; the
// option's description states the range.
CLI::Validator InRange(int min, int max);

}  // namespace zeroconfig::tools
