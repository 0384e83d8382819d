#include "platform/bus/NatsMessage.h"

#include <dlfcn.h>

namespace ORVA::ServiceBus::Controller {

namespace {

// The routine of nats.c that frees a message at once, the one its collector
// thread runs. nats.c exports it without declaring it in its header, so it
// is looked up (also as the library loads, not in a child); null when this
// nats.c has none.
using FreeRoutine = void (*)(void*);
const FreeRoutine kFreeAtOnce = reinterpret_cast<FreeRoutine>(dlsym(RTLD_DEFAULT, "natsMsg_free"));

}  // namespace

void DestroyMessage(natsMsg* message) {
  if (message == nullptr) return;
  if (kFreeAtOnce != nullptr) {
    kFreeAtOnce(message);
  } else {
    natsMsg_Destroy(message);
  }
}

}  // namespace ORVA::ServiceBus::Controller
