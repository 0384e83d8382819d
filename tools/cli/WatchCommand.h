#pragma once

#include "CliOptions.h"
#include "zeroconfig/Client.h"

namespace zeroconfig::cli {

// Prints one line per event of a watch of the type until SIGINT or SIGTERM.
// 0 after the signal; 1 when there is no bus or no service at the start
// (the reason on stderr).
int RunWatch(ORVA::ZeroConfig::Client& client, const WatchOptions& options,
             const CommandLine& line);

}  // namespace zeroconfig::cli
