#pragma once

// The names the bus client component uses on NATS and in the environment.
namespace ORVA::ServiceBus::Controller {

// The header that carries a message's source identity.
constexpr char kSourceHeader[] = "Orva-Source";

// The header that carries the sending machine's host name, beside the source
// identity, so that a peer can tell what is local to the sender. Peers that
// do not know it ignore it.
constexpr char kHostHeader[] = "Orva-Host";

// The environment variable that overrides the default endpoint with one NATS
// URL or a comma-separated list.
constexpr char kEndpointVariable[] = "ORVA_BUS_URL";

// The environment variable that sets the prefix of a connection's inboxes,
// where its answers arrive ("_INBOX" when unset or empty): a bus that keeps
// each user to an inbox prefix of its own gives each user's clients its own.
// Only prefixes of the form the service answers are taken (see
// IsAnsweredInboxPrefix).
constexpr char kInboxPrefixVariable[] = "ORVA_BUS_INBOX_PREFIX";

// The host of the default endpoint, nats://127.0.0.1:<port>.
constexpr char kDefaultHost[] = "127.0.0.1";

}  // namespace ORVA::ServiceBus::Controller
