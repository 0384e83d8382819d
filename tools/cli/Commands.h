#pragma once

#include "CliOptions.h"
#include "zeroconfig/Client.h"

namespace zeroconfig::cli {

// Each command prints its result on stdout and its complaints on stderr and
// returns the tool's exit status; it reaches the bus through `client`, and
// `line` gives the bus time-out and names the bus in messages.

// Runs a query, keeping all, the local or the remote nodes of its answer. 0
// when nodes were found, 1 when none were (with the reason on stderr, and a
// type, built-in or the service's, that differs only by its prefix), 3 when
// the answer could not be decoded.
int RunQuery(ORVA::ZeroConfig::Client& client, const QueryOptions& query, const CommandLine& line);

// Sends the confirm command. 0, or 1 when it did not reach the bus (with the
// reason on stderr).
int RunConfirm(ORVA::ZeroConfig::Client& client, const CommandLine& line);

// Lists the service types the service knows with their node counts: 0. When
// it does not answer, the built-in identifiers with a note on stderr: 1, or
// 3 when its answer could not be read.
int RunTypes(ORVA::ZeroConfig::Client& client, const CommandLine& line);

// Asks the service to remove an offline announced node. 0 when it did, 1 when
// no service answered or it could not for the moment, 4 when it refused (the
// reason on stderr), 5 when it held no such node.
int RunWithdraw(ORVA::ZeroConfig::Client& client, const WithdrawOptions& withdraw,
                const CommandLine& line);

// The exit status of a request the service refused, and when what was
// printed on stdout could not be written.
constexpr int kRefused = 4;
constexpr int kOutputFailed = 4;
// The exit status of a withdrawal of a node the service does not hold.
constexpr int kNoSuchNode = 5;

// Flushes stdout. `status` when all that was printed on it was written;
// otherwise says so on stderr and gives kOutputFailed.
int CheckOutput(int status);

}  // namespace zeroconfig::cli
