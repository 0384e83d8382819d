#pragma once

#include <string>
#include <vector>

#include "protocol/BusProtocol.h"

namespace ORVA::ServiceBus::Controller {

// What a bus connection is made for; connections are lent only to sends
// whose settings are equal.
struct ConnectionSettings {
  std::vector<std::string> endpoints;  // the NATS URLs, tried in order
  std::string source_id;               // the "Orva-Source" header of every message
  std::string
      name;  // the connection's name on the bus; empty: the identity, the process's name and id
  std::string inbox_prefix = ZeroConfig::kInboxRoot;  // where answers come back to

  bool operator==(const ConnectionSettings&) const = default;
};

}  // namespace ORVA::ServiceBus::Controller
