#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>

#include "support/Eventually.h"

namespace zeroconfig::testing {

// Waits for the child `pid` (made by fork()), at most `patience`, then kills
// it; its exit status, or -1 when it did not exit.
inline int ExitStatusOf(pid_t pid, std::chrono::milliseconds patience = std::chrono::seconds(30)) {
  int status = 0;
  if (!Eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, patience)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace zeroconfig::testing
