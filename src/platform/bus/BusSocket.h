#pragma once

#include <nats/nats.h>

namespace ORVA::ServiceBus::Controller {

// Marks the socket of `connection` close-on-exec, so that a program started
// by this process does not inherit the bus connection. nats.c creates its
// sockets without the flag and does not expose them, so the socket is found
// among the process's descriptors by the connection's local address; a child
// started in the moment between nats.c's socket() and this call still
// inherits it.
void MarkCloseOnExec(natsConnection* connection);

}  // namespace ORVA::ServiceBus::Controller
