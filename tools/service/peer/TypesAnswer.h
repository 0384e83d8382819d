#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "NodesFile.h"

namespace zeroconfig::service {

// The answer to a request for the service types (UTF-8 JSON, see
// BusProtocol.h): every type of the file's `nodes` and of `announced` (the
// registry's counts by type), with its number of nodes, in the order of the
// types' names.
std::string WriteTypesAnswer(const std::vector<Node>& nodes,
                             std::map<std::string, std::size_t, std::less<>> announced);

}  // namespace zeroconfig::service
