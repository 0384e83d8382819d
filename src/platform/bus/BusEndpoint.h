#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ORVA::ServiceBus::Controller {

// The NATS URLs a client dials: those listed in the environment variable
// ORVA_BUS_URL when it names any, else nats://127.0.0.1:<port>.
std::vector<std::string> BusEndpoints(int port);

// The URLs of a comma-separated list, each without surrounding white space;
// empty entries are dropped.
std::vector<std::string> SplitEndpointList(std::string_view list);

}  // namespace ORVA::ServiceBus::Controller
