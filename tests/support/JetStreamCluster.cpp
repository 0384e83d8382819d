/*
 * Starts nats-servers one after another, each configured with the full list of route ports, and
 * keeps a group only if every server in it came up. A failed start destroys the servers already
 * running before fresh ports are picked.
 */
#include "support/JetStreamCluster.h"

#include <stdexcept>
#include <string>

namespace zeroconfig::testing {
namespace {

// Server `index` of the cluster, listening for routes on `ports[index]` and
// routed to all of `ports`.
std::string NodeConfig(std::size_t index, const std::vector<int>& ports) {
  std::string routes;
  for (const int port : ports) {
    if (!routes.empty()) routes += ", ";
    routes += "nats-route://127.0.0.1:" + std::to_string(port);
  }
  return "server_name: zeroconfig-js-" + std::to_string(index) +
         "\ncluster {\n  name: zeroconfig-js\n  listen: 127.0.0.1:" + std::to_string(ports[index]) +
         "\n  routes: [" + routes + "]\n}";
}

}  // namespace

std::vector<std::unique_ptr<JetStreamServer>> StartJetStreamCluster(std::size_t size) {
  constexpr int kAttempts = 5;
  std::vector<std::unique_ptr<JetStreamServer>> servers;
  // The size test ends the loop after the first complete attempt; a size of 0 returns at once with
  // no server.
  for (int attempt = 0; servers.size() < size && attempt < kAttempts; ++attempt) {
    servers.clear();
    std::vector<int> route_ports;
    // Picked outside the try, so a failure here reaches the caller instead of costing an attempt.
    for (std::size_t i = 0; i < size; ++i) route_ports.push_back(UnusedLoopbackPort());
    try {
      for (std::size_t i = 0; i < size; ++i) {
        servers.push_back(std::make_unique<JetStreamServer>(NodeConfig(i, route_ports)));
      }
    } catch (const std::runtime_error&) {
      servers.clear();
    }
  }
  return servers;
}

}  // namespace zeroconfig::testing
