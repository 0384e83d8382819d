#pragma once

#include "protocol/BusProtocol.h"

// The names the bus client component uses on NATS and in the environment.
namespace ORVA::ServiceBus::Controller {

// The headers every message carries: its source identity and the sending
// machine's host name.
using ZeroConfig::kHostHeader;
using ZeroConfig::kSourceHeader;

// The environment variable that overrides the default endpoint with one NATS
// URL or a comma-separated list.
constexpr char kEndpointVariable[] = "ORVA_BUS_URL";

// The environment variable that sets the prefix of a connection's inboxes,
// where its answers arrive (kInboxRoot when unset or empty): a bus that keeps
// each user to an inbox prefix of its own gives each user's clients its own.
// Only prefixes of the form the service answers are taken (see
// IsAnsweredInboxPrefix).
constexpr char kInboxPrefixVariable[] = "ORVA_BUS_INBOX_PREFIX";

// The host of the default endpoint, nats://127.0.0.1:<port>.
constexpr char kDefaultHost[] = "127.0.0.1";

}  // namespace ORVA::ServiceBus::Controller
