#pragma once

#include <vector>

#include "zeroconfig/ServiceNode.h"
#include "zeroconfig/zeroconfig.h"

// The list behind the C interface's opaque handle: the C++ operations' own
// list, so that a query works on it directly.
struct zc_node_list {
  std::vector<ORVA::ZeroConfig::ServiceNode> nodes;
};
