/*
 * A watch through the C interface: prints one line per event,
 * "<event number> <node name> <IsOnline 0 or 1>", until SIGINT or SIGTERM,
 * then stops the watch and exits 0. Usage: capi_watch_probe SERVICE_TYPE.
 */
#define _POSIX_C_SOURCE 200809L

#include <signal.h>
#include <stdio.h>

#include "zeroconfig/zeroconfig.h"

static void OnEvent(void* context, int event, const zc_node* node) {
  FILE* out = (FILE*)context;
  fprintf(out, "%d %s %d\n", event, node->ServiceName, node->IsOnline ? 1 : 0);
  fflush(out);
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, NULL);
  zc_error error;
  zc_watch* const watch = zc_watch_start(argv[1], OnEvent, stdout, &error);
  if (watch == NULL) {
    fprintf(stderr, "%s\n", error.message);
    return 1;
  }
  int signal = 0;
  sigwait(&signals, &signal);
  zc_watch_stop(watch);
  return 0;
}
