#pragma once

// The registry benchmarks' nodes: 10,000 over 100 service types, each node
// with the fields of a real announcement.

#include <nlohmann/json.hpp>
#include <string>

namespace zeroconfig::bench {

constexpr int kTypes = 100;
constexpr int kNodesPerType = 100;

inline std::string TypeName(int type) { return "orva,Bench-" + std::to_string(100 + type); }
inline std::string NodeName(int node) { return "node-" + std::to_string(10000 + node); }

// Node `node` of service type `type` as announced, without TTL or owner.
inline nlohmann::json NodeOf(int type, int node) {
  return {{"ServiceType", TypeName(type)},
          {"ServiceName", NodeName(node)},
          {"DisplayText", "Bench node " + std::to_string(node)},
          {"HostName", "bench-" + std::to_string(node % 50) + ".example"},
          {"IPAddress", "10.1." + std::to_string(node % 250) + ".7"},
          {"TCPPort", 7000 + node % 1000}};
}

}  // namespace zeroconfig::bench
