#pragma once

#include <nats/nats.h>

namespace ORVA::ServiceBus::Controller {

// Destroys `message`, a nats.c message that the caller owns (null is
// allowed), at once on the calling thread. Not for a message that nats.c
// still uses after the call (a JetStream subscription's that it acknowledges
// once its handler returns).
//
// nats.c's own natsMsg_Destroy hands the memory to a collector thread: each
// message then takes a lock shared by the whole process and, when the
// collector was idle, wakes that thread, which on a request's way (the
// request sent, its answer delivered) costs more than the free itself and
// makes concurrent requests wait on each other. A child process made by
// fork() has none of nats.c's threads either, where a message handed over
// would never be freed. Only a nats.c without its free routine exported
// gets natsMsg_Destroy.
void DestroyMessage(natsMsg* message);

}  // namespace ORVA::ServiceBus::Controller
