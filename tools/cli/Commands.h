#pragma once

#include "CliOptions.h"

namespace zeroconfig::cli {

// Each command prints its result on stdout and its complaints on stderr and
// returns the tool's exit status.

// Runs a query, keeping all, the local or the remote nodes of its answer. 0
// when nodes were found, 1 when none were (with the reason on stderr), 3 when
// the answer could not be decoded.
int RunQuery(const QueryOptions& query);

// Sends the confirm command. 0, or 1 when it did not reach the bus (with the
// reason on stderr).
int RunConfirm();

// Lists the ServiceTypeID names and values. 0.
int RunTypes();

// The exit status when what was printed on stdout could not be written.
constexpr int kOutputFailed = 4;

// Flushes stdout. `status` when all that was printed on it was written;
// otherwise says so on stderr and gives kOutputFailed.
int CheckOutput(int status);

}  // namespace zeroconfig::cli
