/*
 * A watch through the C interface: prints one line per event,
 * "<event number> <node name> <IsOnline 0 or 1>", and after COUNT events
 * what keeps the watch from following, if anything ("refused <status>
 * <message>"), then stops the watch and exits 0. Usage: capi_watch_probe
 * SERVICE_TYPE COUNT.
 */
#define _POSIX_C_SOURCE 200809L

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>

#include "zeroconfig/zeroconfig.h"

typedef struct Progress {
  pthread_mutex_t mutex;
  pthread_cond_t changed;
  long seen;
} Progress;

static void OnEvent(void* context, zc_watch_event event, const zc_node* node) {
  Progress* progress = (Progress*)context;
  printf("%d %s %d\n", (int)event, node->ServiceName, node->IsOnline ? 1 : 0);
  fflush(stdout);
  pthread_mutex_lock(&progress->mutex);
  ++progress->seen;
  pthread_cond_signal(&progress->changed);
  pthread_mutex_unlock(&progress->mutex);
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const long wanted = strtol(argv[2], NULL, 10);
  Progress progress = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, 0};
  zc_error error;
  zc_watch* const watch = zc_watch_start(argv[1], OnEvent, &progress, &error);
  if (watch == NULL) {
    fprintf(stderr, "%s\n", error.message);
    return 1;
  }
  pthread_mutex_lock(&progress.mutex);
  while (progress.seen < wanted) pthread_cond_wait(&progress.changed, &progress.mutex);
  pthread_mutex_unlock(&progress.mutex);
  const zc_status refusal = zc_watch_refusal(watch, &error);
  if (refusal != ZC_OK) printf("refused %d %s\n", (int)refusal, error.message);
  zc_watch_stop(watch);
  return 0;
}
