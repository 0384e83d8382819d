#pragma once

#include <signal.h>

namespace zeroconfig::cli {

// Blocks SIGINT and SIGTERM in the calling thread and gives their set, for
// sigwait and sigtimedwait. Call it before the library starts a thread,
// which inherits the mask, so that the waiting thread alone takes them.
sigset_t BlockStopSignals();

}  // namespace zeroconfig::cli
