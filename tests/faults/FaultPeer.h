#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "support/ToolProcess.h"

namespace zeroconfig::testing {

// Starts the peer program (FaultPeerMain.cpp) as a child process on the bus
// at `url`, answering every query with MadeAnswer(kind, size); returns once
// it is subscribed. The child goes with the returned process. Throws
// std::runtime_error when it did not come up.
std::unique_ptr<ToolProcess> StartPeer(const std::string& url, const std::string& kind,
                                       std::size_t size);

}  // namespace zeroconfig::testing
