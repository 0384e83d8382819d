#pragma once

#include "zeroconfig/ServiceNode.h"

namespace ORVA::ZeroConfig {

// Whether two records hold the same node but for, perhaps, its online flag.
inline bool SameNodeBesidesOnline(const ServiceNode& a, const ServiceNode& b) {
  return a.ServiceName == b.ServiceName && a.ServiceType == b.ServiceType &&
         a.DisplayText == b.DisplayText && a.HostName == b.HostName && a.IPAddress == b.IPAddress &&
         a.IsLocal == b.IsLocal && a.TCPPort == b.TCPPort && a.JSON == b.JSON;
}

// Whether two records hold the same node: every field equal.
inline bool SameNode(const ServiceNode& a, const ServiceNode& b) {
  return a.IsOnline == b.IsOnline && SameNodeBesidesOnline(a, b);
}

}  // namespace ORVA::ZeroConfig
