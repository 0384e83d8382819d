#include "CommandLine.h"

#include <iostream>
#include <string>
#include <vector>

namespace zeroconfig::tools {

std::optional<int> ParseOrExitStatus(CLI::App& app, int argc, const char* const* argv) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) return app.exit(error);
    // A missing sub-command is checked before the arguments left over, so
    // name an unknown option instead of asking for a sub-command.
    const std::vector<std::string> unknown = app.remaining();
    const bool missing = dynamic_cast<const CLI::RequiredError*>(&error) != nullptr;
    std::cerr << app.get_name() << ": "
              << (missing && !unknown.empty()
                      ? (unknown.front().starts_with('-') ? "unknown option "
                                                          : "unknown command ") +
                            unknown.front()
                      : std::string(error.what()))
              << "\nRun with --help for more.\n";
    return 2;
  }
  return std::nullopt;
}

CLI::Validator InRange(int min, int max) { return CLI::Range(min, max).description(""); }

}  // namespace zeroconfig::tools
