#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/JetStreamServer.h"

namespace zeroconfig::testing {

// `size` nats-servers with JetStream on loopback, each routed to all the
// others, as one cluster. A JetStream cluster wants its route ports before
// it starts, so they are picked free beforehand; a port taken meanwhile by a
// test running beside this one stops a server at start, and the cluster is
// then started anew, a few times. Empty when it never came up.
std::vector<std::unique_ptr<JetStreamServer>> StartJetStreamCluster(std::size_t size);

// The configuration of server `index` of the cluster `name` whose servers
// listen for routes on `route_ports`: named "<name>-<index>", listening on
// its own port of them and routed to all.
std::string ClusterNodeConfig(const std::string& name, std::size_t index,
                              const std::vector<int>& route_ports);

// Calls `start`, which picks its ports free and starts servers on them,
// again while it throws std::runtime_error (a port taken meanwhile), a few
// times; false when it never succeeded.
bool StartOnFreePorts(const std::function<void()>& start);

}  // namespace zeroconfig::testing
