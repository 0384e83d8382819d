#pragma once

#include <ostream>
#include <vector>

#include "zeroconfig/ServiceNode.h"

namespace zeroconfig::cli {

// The nodes as an aligned table: name, type, display text, host, address,
// port, local, online.
void PrintNodeTable(std::ostream& out, const std::vector<ORVA::ZeroConfig::ServiceNode>& nodes);

// The nodes as a JSON array (UTF-8), one object per line with the members of
// the service's answer; "Message" is the record's JSON text as a string.
void PrintNodeJson(std::ostream& out, const std::vector<ORVA::ZeroConfig::ServiceNode>& nodes);

}  // namespace zeroconfig::cli
