#include "platform/bus/BusTls.h"

namespace ORVA::ServiceBus::Controller {

// nats.c's secure mode verifies the server against OpenSSL's default trust
// locations and, without an expected host name, against the URL's host; a
// tls:// scheme alone secures nothing, which is why every tls:// endpoint
// comes through here.
natsStatus RequireTls(natsOptions* options, const char* expected_host) {
  natsStatus status = natsOptions_SetSecure(options, true);
  if (status == NATS_OK && expected_host != nullptr) {
    status = natsOptions_SetExpectedHostname(options, expected_host);
  }
  return status;
}

}  // namespace ORVA::ServiceBus::Controller
