#pragma once

#include <string>

#include "platform/text/DString.h"

namespace ORVA::ZeroConfig {

// What the service answered to an announcement or a withdrawal.
struct Verdict {
  bool accepted = false;
  bool temporary = false;  // refused for the moment only
  bool found = true;       // false: a withdrawal accepted of a node the service did not hold
  std::string reason;
};

// The verdict in `answer`, the service's UTF-8 JSON answer (see
// BusProtocol.h); an answer that cannot be read is a refusal saying so.
Verdict VerdictIn(const DString& answer);

}  // namespace ORVA::ZeroConfig
