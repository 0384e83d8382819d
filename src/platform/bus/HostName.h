#pragma once

#include <string>

namespace ORVA::ServiceBus::Controller {

// This machine's host name as the system gives it; empty when it gives none.
std::string HostName();

}  // namespace ORVA::ServiceBus::Controller
