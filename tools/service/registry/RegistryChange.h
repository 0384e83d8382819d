#pragma once

#include <functional>

#include "NodesFile.h"

namespace zeroconfig::service {

// What happened to an announced node, as the registry tells its listeners.
//   Added    a node not known before (online or not, as IsOnline says)
//   Changed  a known node announced with other fields or another TTL
//   Online   a known node renewed after its TTL had passed
//   Offline  a node whose TTL passed without renewal
//   Removed  a node withdrawn, or removed three TTLs after its last renewal
enum class RegistryChange { Added, Changed, Online, Offline, Removed };

// Called with a change once the registry holds it; `node` has IsOnline set.
using RegistryListener = std::function<void(RegistryChange, const Node&)>;

}  // namespace zeroconfig::service
