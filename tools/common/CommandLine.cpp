#include "CommandLine.h"

#include <iostream>

namespace zeroconfig::tools {

std::optional<int> ParseOrExitStatus(CLI::App& app, int argc, const char* const* argv) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) return app.exit(error);
    std::cerr << app.get_name() << ": " << error.what() << "\nRun with --help for more.\n";
    return 2;
  }
  return std::nullopt;
}

}  // namespace zeroconfig::tools
