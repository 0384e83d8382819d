#pragma once

#include <unistd.h>

#include <string>

namespace ORVA::ZeroConfig {

// This machine's host name as the system gives it; empty when it gives none.
// The one helper for it, header-only so that the command-line tool, built on
// the installed library alone, shares it.
inline std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

}  // namespace ORVA::ZeroConfig
