#pragma once

#include <CLI/CLI.hpp>

#include "CliOptions.h"

namespace zeroconfig::cli {

// Adds the sub-command "announce" to `app`, filling `options`.
CLI::App* AddAnnounceCommand(CLI::App& app, AnnounceOptions& options);

// Announces the node until SIGINT or SIGTERM, then withdraws it. 0 after
// the signal, 1 when there is no bus or no service to take it (the bus
// named on stderr), 4 when the
// service refuses it (its reason on stderr).
int RunAnnounce(const AnnounceOptions& options, const CommandLine& line);

}  // namespace zeroconfig::cli
