#pragma once

#include <nats/nats.h>

namespace ORVA::ServiceBus::Controller {

// Makes a connection made with `options` require TLS: a server that offers
// none is refused before anything else is sent, and the server's certificate
// must chain to a CA that OpenSSL trusts (the system's store, or the file
// named by SSL_CERT_FILE) and name the host. That host is `expected_host`
// when given, else the host of the URL being dialed.
natsStatus RequireTls(natsOptions* options, const char* expected_host);

}  // namespace ORVA::ServiceBus::Controller
