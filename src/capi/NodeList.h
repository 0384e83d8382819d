#pragma once

#include <vector>

#include "zeroconfig/ServiceNode.h"
#include "zeroconfig/zeroconfig.h"

// The list behind the C interface's opaque handle: the C++ operations' own
// list, so that a query works on it directly.
struct zc_node_list {
  std::vector<ORVA::ZeroConfig::ServiceNode> nodes;
};

namespace ORVA::ZeroConfig::CInterface {

// `node` as the C record, its texts pointing into `node`.
zc_node RecordOf(const ServiceNode& node) noexcept;

// A copy of the C record `node`, a null text made empty. Throws
// std::bad_alloc when memory runs out.
ServiceNode NodeOf(const zc_node& node);

}  // namespace ORVA::ZeroConfig::CInterface
