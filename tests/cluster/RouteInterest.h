#pragma once

#include <chrono>
#include <string>

#include "support/NatsServer.h"

namespace zeroconfig::testing {

// How many of `server`'s routes carry interest in `subject` from the server at
// their other end, read from the server's monitoring endpoint. A subscription made on one server
// reaches the others of a cluster a moment later; this is how a test sees that it has, or that a
// gone subscriber has been forgotten.
int RoutesWithInterest(const NatsServer& server, const std::string& subject);

// Polls RoutesWithInterest until it gives `routes`, at most `bound`; true
// when it did.
bool AwaitRoutesWithInterest(const NatsServer& server, const std::string& subject, int routes,
                             std::chrono::milliseconds bound = std::chrono::seconds(10));

}  // namespace zeroconfig::testing
