#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zeroconfig/Export.h"
#include "zeroconfig/ZeroConfig.h"

namespace ORVA::ZeroConfig {

// One service type the service knows, with the number of its nodes.
struct ServiceTypeCount {
  std::string ServiceType;
  std::int32_t NodeCount = 0;
};

// The service types the service knows, and how the exchange ended.
struct ServiceTypeList {
  QueryOutcome Outcome = QueryOutcome::Answered;
  std::vector<ServiceTypeCount> Types;  // in the order of their names; empty without an answer
};

// The service's verdict on a withdrawal, and how the exchange ended.
struct WithdrawalVerdict {
  QueryOutcome Outcome = QueryOutcome::Answered;
  bool Accepted = false;  // only ever true with Outcome Answered
  bool Retry = false;     // refused for the moment only: the same request may succeed later
  bool NotFound = false;  // accepted, but the service held no such announced node
  std::string Reason;     // why the service refused it; empty otherwise
};

// What an operator asks of the ZeroConfig service beside the queries: which
// service types it knows, and the clean-up of a node that its announcer left
// behind. Both are requests on the bus, over the connection and time-out the
// queries use (see ZeroConfig), and are as safe to call from several threads.
// Text is UTF-8. These are the calls of the default client, on the bus of the
// environment; Client::ServiceTypes and Client::Withdraw make them on a
// client's bus.
class ZEROCONFIG_EXPORT ServiceAdministration {
 public:
  // The service types of the service's nodes file and of its registry of
  // announced nodes, each with the number of its nodes. A service that does
  // not take the request (one of an older kind) shows as NoService or
  // TimedOut. An answer that cannot be read throws std::runtime_error naming
  // the fault; std::bad_alloc when memory runs out.
  static ServiceTypeList ServiceTypes();

  // Asks the service to remove the announced node `ServiceName` of
  // `ServiceType`, as one who did not announce it: the service takes it only
  // for a node that is offline (its TTL passed without renewal), refusing an
  // online node's withdrawal, which stays with its announcer, and a node of
  // its nodes file. std::bad_alloc when memory runs out.
  static WithdrawalVerdict Withdraw(std::string_view ServiceType, std::string_view ServiceName);
};

}  // namespace ORVA::ZeroConfig
