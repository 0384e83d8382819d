/*
 * Brings up a group of servers that must know each other's route ports before any of them runs.
 * StartJetStreamCluster picks the ports, has ClusterNodeConfig write each server's text, and
 * leaves it to StartOnFreePorts to repeat the whole attempt when a server fails to start.
 */
#include "support/JetStreamCluster.h"

#include <stdexcept>
#include <string>

namespace zeroconfig::testing {

std::string ClusterNodeConfig(const std::string& name, std::size_t index,
                              const std::vector<int>& route_ports) {
  std::string routes;
  // The server's own port stays in the list, so all servers of a cluster get the same routes.
  for (const int port : route_ports) {
    if (!routes.empty()) routes += ", ";
    routes += "nats-route://127.0.0.1:" + std::to_string(port);
  }
  return "server_name: " + name + "-" + std::to_string(index) + "\ncluster {\n  name: " + name +
         "\n  listen: 127.0.0.1:" + std::to_string(route_ports[index]) + "\n  routes: [" + routes +
         "]\n}";
}

bool StartOnFreePorts(const std::function<void()>& start) {
  constexpr int kAttempts = 5;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    try {
      // std::system_error derives from std::runtime_error, so a failed fork is tried again too;
      // other exceptions pass through.
      start();
      return true;
    } catch (const std::runtime_error&) {
    }
  }
  return false;
}

std::vector<std::unique_ptr<JetStreamServer>> StartJetStreamCluster(std::size_t size) {
  std::vector<std::unique_ptr<JetStreamServer>> servers;
  const bool started = StartOnFreePorts([&] {
    // Stops the servers a failed attempt left running before new ports are picked.
    servers.clear();
    std::vector<int> route_ports;
    for (std::size_t i = 0; i < size; ++i) route_ports.push_back(UnusedLoopbackPort());
    for (std::size_t i = 0; i < size; ++i) {
      servers.push_back(
          std::make_unique<JetStreamServer>(ClusterNodeConfig("zeroconfig-js", i, route_ports)));
    }
  });
  if (!started) servers.clear();
  return servers;
}

}  // namespace zeroconfig::testing
