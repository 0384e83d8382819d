#pragma once

#include "CliOptions.h"

namespace zeroconfig::cli {

// Each command prints its result on stdout and its complaints on stderr and
// returns the tool's exit status.

// Runs Query, QueryLocal or QueryRemote. 0 when nodes were found, 1 when
// none were (with the reason on stderr), 3 when the answer could not be
// decoded.
int RunQuery(const QueryOptions& query);

// Sends the confirm command. 0.
int RunConfirm();

// Lists the ServiceTypeID names and values. 0.
int RunTypes();

}  // namespace zeroconfig::cli
