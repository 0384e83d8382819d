#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ListenAddress.h"

namespace zeroconfig::service {

// What the command line asks the service for.
struct ServiceOptions {
  std::string nodes_path;
  // The bus URLs: --bus, else ORVA_BUS_URL, else the default bus.
  std::vector<std::string> bus_urls;
  bool quiet = false;
  // --registry: keep announced nodes in the bus's JetStream bucket; the
  // nodes file is then optional (empty when none is given).
  bool registry = false;
  // --replicas: the bucket's copies, when this instance creates it (three
  // by default with --region, else one).
  int replicas = 1;
  // --region: the region this instance serves, whose own bucket it writes;
  // empty for the one bucket of a bus without regions.
  std::string region;
  // --regions: every region whose bucket it follows, its own first.
  std::vector<std::string> regions;
  // The bus URLs the registry writes its bucket through, as a user of its
  // own: --registry-bus, else ORVA_REGISTRY_BUS_URL, else bus_urls.
  std::vector<std::string> registry_bus_urls;
  // --max-nodes: the most announced nodes the registry takes.
  std::size_t max_nodes = 20000;
  // --host-name, else this machine's: the host that marks announced nodes
  // local for a query that does not name its own, and that the service's
  // bus connection is named after.
  std::string host_name;
  // --metrics HOST:PORT: where to serve /metrics and /healthz; none for
  // no HTTP listener.
  std::optional<ListenAddress> metrics_address;
};

// The bucket of `region`'s announced nodes; the one bucket when empty.
std::string RegionBucket(const std::string& region);

// Reads the command line. Prints the help (status 0) or a usage error
// (status 2) itself and then gives the exit status instead of options.
std::variant<ServiceOptions, int> ParseServiceOptions(int argc, const char* const* argv);

}  // namespace zeroconfig::service
