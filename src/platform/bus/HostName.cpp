/*
 * Wraps gethostname; the spare last byte of the zeroed buffer terminates even a truncated name.
 */
#include "platform/bus/HostName.h"

#include <unistd.h>

namespace ORVA::ServiceBus::Controller {

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

}  // namespace ORVA::ServiceBus::Controller
