#pragma once

// The filter of the local and remote queries, for the operations and the
// command-line tool.

#include <cstdint>
#include <vector>

#include "zeroconfig/ServiceNode.h"

namespace ORVA::ZeroConfig {

// Removes, in one pass that keeps the order of the rest, every entry whose
// local mark differs from `keepLocal`; returns the count of the whole list.
inline std::int32_t KeepOnly(bool keepLocal, std::vector<ServiceNode>& arNode) {
  std::erase_if(arNode, [keepLocal](const ServiceNode& node) { return node.IsLocal != keepLocal; });
  return static_cast<std::int32_t>(arNode.size());
}

}  // namespace ORVA::ZeroConfig
