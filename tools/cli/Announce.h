#pragma once

#include <CLI/CLI.hpp>

#include "CliOptions.h"
#include "zeroconfig/Client.h"

namespace zeroconfig::cli {

// Adds the sub-command "announce" to `app`, filling `options`.
CLI::App* AddAnnounceCommand(CLI::App& app, AnnounceOptions& options);

// Announces the node, or every node of the nodes file, until SIGINT or
// SIGTERM, then withdraws them. 0 after the signal; 1 when there is no bus
// or no service to take one of them (the bus named on stderr), 4 when the
// service refuses one (its reason on stderr), and then the others are
// withdrawn at once; 2 when the nodes file cannot be used.
int RunAnnounce(ORVA::ZeroConfig::Client& client, const AnnounceOptions& options,
                const CommandLine& line);

}  // namespace zeroconfig::cli
