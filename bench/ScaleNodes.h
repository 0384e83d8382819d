#pragma once

// The nodes of the registry benchmarks at scale: node `index` of many,
// spread over 1,000 service types, as the service stores it, with a TTL of
// an hour so that nothing expires during a run.

#include <string>

#include "AnnouncementRequest.h"

namespace zeroconfig::bench {

constexpr int kScaleTypes = 1000;

inline std::string ScaleTypeName(int type) { return "orva,Scale-" + std::to_string(1000 + type); }

inline service::Announced ScaleNodeOf(int index) {
  service::Announced announced;
  service::Node& node = announced.node;
  node.ServiceType = ScaleTypeName(index % kScaleTypes);
  node.ServiceName = "node-" + std::to_string(1000000 + index);
  node.DisplayText = "Scale node " + std::to_string(index);
  node.HostName = "scale-" + std::to_string(index % 50) + ".example";
  node.IPAddress = "10.2." + std::to_string(index % 250) + ".9";
  node.TCPPort = 7000 + index % 1000;
  node.JSON = "null";
  announced.ttl_seconds = 3600;
  return announced;
}

}  // namespace zeroconfig::bench
