/*
 * Builds one set of stop signals, used both to block them and to wait for them.
 */
#include "StopSignals.h"

#include <pthread.h>

namespace zeroconfig::cli {

sigset_t BlockStopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

}  // namespace zeroconfig::cli
