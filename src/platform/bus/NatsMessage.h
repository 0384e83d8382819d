#pragma once

#include <nats/nats.h>

namespace ORVA::ServiceBus::Controller {

// Destroys `message`, a nats.c message that the caller owns (null is
// allowed).
//
// nats.c hands the memory of a destroyed message to a collector thread of
// its own. A child process made by fork() has none of nats.c's threads, so
// there the message is freed at once instead; otherwise a child would keep
// every message it ever sent or received.
void DestroyMessage(natsMsg* message);

}  // namespace ORVA::ServiceBus::Controller
