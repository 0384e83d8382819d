#include "platform/bus/NatsMessage.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>

namespace ORVA::ServiceBus::Controller {

namespace {

std::atomic<bool> in_forked_child{false};

void MarkForkedChild() { in_forked_child.store(true, std::memory_order_relaxed); }

// Registered as the library loads, before the process can fork.
[[maybe_unused]] const int kForkHandler = pthread_atfork(nullptr, nullptr, MarkForkedChild);

// The routine of nats.c that frees a message at once, the one its collector
// thread runs. nats.c exports it without declaring it in its header, so it
// is looked up (also as the library loads, not in a child); null when this
// nats.c has none.
using FreeRoutine = void (*)(void*);
const FreeRoutine kFreeAtOnce = reinterpret_cast<FreeRoutine>(dlsym(RTLD_DEFAULT, "natsMsg_free"));

}  // namespace

bool InForkedChild() { return in_forked_child.load(std::memory_order_relaxed); }

void DestroyMessage(natsMsg* message) {
  if (message == nullptr) return;
  if (kFreeAtOnce != nullptr && in_forked_child.load(std::memory_order_relaxed)) {
    kFreeAtOnce(message);
    return;
  }
  natsMsg_Destroy(message);
}

}  // namespace ORVA::ServiceBus::Controller
