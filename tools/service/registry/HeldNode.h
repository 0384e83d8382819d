#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

#include "AnnouncementRequest.h"

namespace zeroconfig::service {

// A node is removed after this many TTLs without renewal.
inline constexpr std::int64_t kLifetimeTtls = 3;
inline constexpr std::int64_t kNsPerSecond = 1000000000;

// The wall clock in ns since the epoch (UTC), as the bucket stamps its
// entries.
inline std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Where a node stands on its way out; each step but the first and the last
// has a deadline. From Expiring on, a node is past its three TTLs: gone from
// the answers, the listeners (told Removed) and the counts, though the
// bucket may still hold it.
enum class Phase {
  New,        // not scheduled yet, counted nowhere
  Online,     // due to go offline at stamp + TTL
  Offline,    // due to be removed at stamp + 3 TTLs
  Expiring,   // a removal is in flight, or due again after a failure
  Abandoned,  // removal failed too often; left to the bucket's age limit
};

// Whether a node in `phase` is one the answers and listeners show.
inline bool IsShown(Phase phase) { return phase == Phase::Online || phase == Phase::Offline; }

// One node the registry holds: its announcement as the bucket holds it at
// `revision`, stored at `stamp_ns`.
struct HeldNode {
  Announced announced;
  std::uint64_t revision = 0;
  std::int64_t stamp_ns = 0;  // when it was stored, ns since the epoch (UTC)
  Phase phase = Phase::New;
  int failed_removals = 0;
};

// Held nodes by service type, then by name.
using HeldNodesOfType = std::map<std::string, HeldNode, std::less<>>;
using HeldNodes = std::unordered_map<std::string, HeldNodesOfType>;

inline bool IsOnline(const HeldNode& node, std::int64_t now_ns) {
  return now_ns - node.stamp_ns < node.announced.ttl_seconds * kNsPerSecond;
}

// Whether three TTLs have passed since the node's last announcement.
inline bool IsPastLifetime(const HeldNode& node, std::int64_t now_ns) {
  return now_ns - node.stamp_ns >= kLifetimeTtls * node.announced.ttl_seconds * kNsPerSecond;
}

// Whether `a` and `b` announce the same fields, TTL and owner: a renewal.
inline bool SameAnnouncement(const Announced& a, const Announced& b) {
  const Node& x = a.node;
  const Node& y = b.node;
  return a.ttl_seconds == b.ttl_seconds && a.owner_digest == b.owner_digest &&
         x.DisplayText == y.DisplayText && x.HostName == y.HostName && x.IPAddress == y.IPAddress &&
         x.TCPPort == y.TCPPort && x.JSON == y.JSON;
}

}  // namespace zeroconfig::service
