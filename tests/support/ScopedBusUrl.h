#pragma once

#include <optional>
#include <string>

#include "support/ScopedVariable.h"

namespace zeroconfig::testing {

// Sets the environment variable ORVA_BUS_URL, which points the library's bus
// clients at an endpoint, to `url` (or unsets it for nullopt) for one scope and
// restores the old value after; see ScopedVariable.
class ScopedBusUrl : public ScopedVariable {
 public:
  explicit ScopedBusUrl(const std::optional<std::string>& url)
      : ScopedVariable("ORVA_BUS_URL", url) {}
};

}  // namespace zeroconfig::testing
