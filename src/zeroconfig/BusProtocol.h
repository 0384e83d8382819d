#pragma once

#include <cstdint>

#include "platform/bus/BusNames.h"

// How the library speaks to the ZeroConfig service over the bus: its address,
// the bus client's construction values, the identity it sends under, the
// message numbers and the NATS subjects they make. The reference service and
// the command-line tool speak the same protocol, so they take it from here.
namespace ORVA::ZeroConfig {

// The ZeroConfig service's address on the bus.
constexpr char BUSID_ZeroConfig[] = "ZeroConfig";

// The bus client's construction values and the identity the library sends under.
constexpr int kBusPort = 53053;
constexpr int kBusInstance = 1;
constexpr char kSourceID[] = "ZC.Client";

// The query (answered) and the confirm command (unanswered).
constexpr unsigned long kQueryMessage = 7094;
constexpr unsigned long kConfirmMessage = 5110;
constexpr std::uint32_t kConfirmCommand = 7520;

// The NATS subjects of the two messages ("<destination>.<number>") and the
// queue group the service's instances share.
constexpr char kQuerySubject[] = "ZeroConfig.7094";
constexpr char kConfirmSubject[] = "ZeroConfig.5110";
constexpr char kQueueGroup[] = "ZeroConfig";

// Announcing a node to the service's live registry and withdrawing it: NATS
// requests on word subjects beside the numbered ones, so they never collide
// with a message number. Their payloads and answers are UTF-8 JSON: an
// announcement is an object with the members "ServiceType", "ServiceName",
// "DisplayText", "HostName", "IPAddress", "TCPPort", "Message" (JSON text in
// a string), "TTL" (seconds) and "Owner"; a withdrawal holds "ServiceType",
// "ServiceName" and "Owner". The owner is a token of 32 lowercase hexadecimal
// characters that the announcer makes once at random: while a node is online
// only its owner may replace, renew or withdraw it. The answer is {"Accepted":true} or
// {"Accepted":false,"Reason":"..."}, with "Retry":true when the same request
// may succeed later (the bus could not store it for the moment).
constexpr char kAnnounceSubject[] = "ZeroConfig.Announce";
constexpr char kWithdrawSubject[] = "ZeroConfig.Withdraw";
// The service types the service knows: a request whose payload is ignored,
// answered with UTF-8 JSON {"Types":[{"ServiceType":"...","Nodes":N},...]},
// the types of its nodes file and registry in the order of their names.
constexpr char kTypesSubject[] = "ZeroConfig.Types";
// The identity announcements are sent under.
constexpr char kAnnouncerSourceID[] = "ZC.Announcer";
// The JetStream key-value bucket that holds the announced nodes.
constexpr char kRegistryBucket[] = "ZeroConfig-Registry";

// The bus names of the bus client component, for the tools.
using ServiceBus::Controller::kEndpointVariable;
using ServiceBus::Controller::kSourceHeader;

}  // namespace ORVA::ZeroConfig
