#pragma once

#include "zeroconfig/ServiceNode.h"

namespace ORVA::ZeroConfig {

// Whether two records hold the same node: every field equal.
inline bool SameNode(const ServiceNode& a, const ServiceNode& b) {
  return a.ServiceName == b.ServiceName && a.ServiceType == b.ServiceType &&
         a.DisplayText == b.DisplayText && a.HostName == b.HostName && a.IPAddress == b.IPAddress &&
         a.IsLocal == b.IsLocal && a.IsOnline == b.IsOnline && a.TCPPort == b.TCPPort &&
         a.JSON == b.JSON;
}

}  // namespace ORVA::ZeroConfig
