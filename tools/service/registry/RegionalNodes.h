#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AnnouncedNodes.h"
#include "Registry.h"

namespace zeroconfig::service {

// The announced nodes of every region, each region's kept in its own bucket
// and followed by a Registry of its own, read as one. A type and name
// announced in several regions is listed once, as the first of `regions`
// holding it has it (this instance's own region first), in the answers and
// the changes alike: a client keeps a type's nodes by name. The changes of
// a node another region shadows are not told; its removal there tells the
// next region's node as Changed. CatchUp waits for the own region alone, so
// that a region cut off does not hold up a watch's sync; the others' nodes
// are as new as their following.
class RegionalNodes final : public AnnouncedNodes {
 public:
  // `regions` must outlive this and be set up before any change.
  explicit RegionalNodes(std::vector<Registry*> regions);

  std::vector<Node> NodesOf(std::string_view service_type) const override;
  bool HoldsType(std::string_view service_type) const override;
  std::map<std::string, std::size_t, std::less<>> CountsByType() const override;
  bool CatchUp(std::chrono::milliseconds limit) const override {
    return regions_.front()->CatchUp(limit);
  }
  void OnChange(RegistryListener listener) override;
  // A name listed once for several regions counts once, as it is listed.
  std::optional<NodeStates::Counts> StateCounts() const override;

 private:
  // The change of region `index` as this reads it: told as it is, as another
  // region's node, or not at all.
  void Relay(std::size_t index, RegistryChange change, const Node& node,
             const RegistryListener& listener);
  // Whether a region before `index` holds a node of `service_type`.
  bool HeldBefore(std::size_t index, std::string_view service_type) const;
  // Whether a region before `index` lists a node of `node`'s type and name,
  // which shadows region `index`'s.
  bool ListedBefore(std::size_t index, const Node& node) const;
  // The node of that type and name listed by the first region after
  // `index` that lists one.
  std::optional<Node> NextHolder(std::size_t index, const Node& node) const;

  const std::vector<Registry*> regions_;
  // Keeps the changes of the regions' threads apart, so that each is judged
  // against what was told before it.
  std::mutex relay_mutex_;
};

}  // namespace zeroconfig::service
