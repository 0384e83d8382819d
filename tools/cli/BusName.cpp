#include "BusName.h"

#include <cstdlib>
#include <string_view>

namespace zeroconfig::cli {

BusSource BusSourceInEnvironment() {
  const char* const list = std::getenv(kBusVariable);
  // The library drops the empty entries of a list, so only a URL counts.
  if (list == nullptr ||
      std::string_view(list).find_first_not_of(", \t") == std::string_view::npos) {
    return BusSource::Default;
  }
  return BusSource::Environment;
}

std::string BusName(BusSource source) {
  switch (source) {
    case BusSource::Option:
      return "the URL given with --bus";
    case BusSource::Environment:
      return std::string("the URL in ") + kBusVariable;
    case BusSource::Default:
      break;
  }
  return kDefaultBus;
}

}  // namespace zeroconfig::cli
