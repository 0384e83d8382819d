#pragma once

#include <string>
#include <variant>
#include <vector>

namespace zeroconfig::service {

// What the command line asks the service for.
struct ServiceOptions {
  std::string nodes_path;
  // The bus URLs: --bus, else ORVA_BUS_URL, else the default bus.
  std::vector<std::string> bus_urls;
  bool quiet = false;
};

// Reads the command line. Prints the help (status 0) or a usage error
// (status 2) itself and then gives the exit status instead of options.
std::variant<ServiceOptions, int> ParseServiceOptions(int argc, const char* const* argv);

}  // namespace zeroconfig::service
