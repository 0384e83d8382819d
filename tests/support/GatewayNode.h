#pragma once

#include <string>

#include "zeroconfig/ServiceNode.h"

namespace zeroconfig::testing {

// A node of type "orva,Silbo" named `name`, as an announcer would offer it.
inline ORVA::ZeroConfig::ServiceNode NodeNamed(const std::string& name) {
  ORVA::ZeroConfig::ServiceNode node;
  node.ServiceType = "orva,Silbo";
  node.ServiceName = name;
  node.HostName = "gateway.example";
  node.TCPPort = 7700;
  return node;
}

}  // namespace zeroconfig::testing
