#pragma once

#include <nats/nats.h>

namespace ORVA::ServiceBus::Controller {

// Marks the socket of `connection` close-on-exec, so that a program started
// by this process does not inherit the bus connection. nats.c creates its
// sockets without the flag and does not expose them, so the socket is found
// by its inode, which the kernel's socket diagnostics (netlink, inet_diag)
// give for the connection's local address and port, whether the URL named
// the server by an address or by a host name. Where the kernel offers no such
// diagnostics the socket stays as nats.c made it; a child started in the
// moment between nats.c's socket() and this call still inherits it.
void MarkCloseOnExec(natsConnection* connection);

}  // namespace ORVA::ServiceBus::Controller
