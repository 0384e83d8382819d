/*
 * Spawns the peer executable and blocks on its stderr until the readiness line appears.
 */
#include "FaultPeer.h"

#include <stdexcept>
#include <vector>

namespace zeroconfig::testing {

std::unique_ptr<ToolProcess> StartPeer(const std::string& url, const std::string& kind,
                                       std::size_t size) {
  auto peer = std::make_unique<ToolProcess>(
      ZEROCONFIG_FAULT_PEER_PATH, std::vector<std::string>{url, kind, std::to_string(size)});
  // On failure the child's stderr, where it prints its usage or exception, completes the message.
  if (!peer->WaitForStderr("ready\n", 30000)) {
    throw std::runtime_error("the fault peer did not start: " + peer->Stderr());
  }
  return peer;
}

}  // namespace zeroconfig::testing
