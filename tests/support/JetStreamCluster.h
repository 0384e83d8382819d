#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "support/JetStreamServer.h"

namespace zeroconfig::testing {

// `size` nats-servers with JetStream on loopback, each routed to all the
// others, as one cluster. A JetStream cluster wants its route ports before
// it starts, so they are picked free beforehand; a port taken meanwhile by a
// test running beside this one stops a server at start, and the cluster is
// then started anew, a few times. Empty when it never came up.
std::vector<std::unique_ptr<JetStreamServer>> StartJetStreamCluster(std::size_t size);

}  // namespace zeroconfig::testing
