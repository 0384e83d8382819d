#pragma once

namespace zeroconfig::service {

// What happened to an announced node, as the registry tells those who follow
// it: a node new to the registry, one whose announcement changed, one renewed
// after it went offline, one whose TTL passed without renewal, one withdrawn
// or expired.
enum class RegistryChange { Added, Changed, Online, Offline, Removed };

}  // namespace zeroconfig::service
