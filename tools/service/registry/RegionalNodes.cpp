/*
 * Merges the regions' registries at the moment of each call and keeps no node copies of its own.
 * Position in regions_ is precedence: the queries walk it front to back, and a later region's node
 * counts only where no earlier one lists the same type and name. Changes take the other path, from
 * a region's registry through Relay, which applies the same precedence before the listener hears
 * of them.
 */
#include "RegionalNodes.h"

#include <algorithm>
#include <utility>

namespace zeroconfig::service {

// The pointers are borrowed, and the list must not be empty, since CatchUp takes its front.
RegionalNodes::RegionalNodes(std::vector<Registry*> regions) : regions_(std::move(regions)) {}

std::vector<Node> RegionalNodes::NodesOf(std::string_view service_type) const {
  std::map<std::string, Node, std::less<>> by_name;
  for (const Registry* region : regions_) {
    for (Node& node : region->NodesOf(service_type)) {
      // Copied first, because the node is moved from in the same call that uses its name as the
      // key. try_emplace leaves an existing entry alone, so the earlier region's node stays.
      std::string name = node.ServiceName;
      by_name.try_emplace(std::move(name), std::move(node));
    }
  }
  std::vector<Node> nodes;
  nodes.reserve(by_name.size());
  for (auto& [name, node] : by_name) nodes.push_back(std::move(node));
  return nodes;
}

bool RegionalNodes::HoldsType(std::string_view service_type) const {
  return std::any_of(regions_.begin(), regions_.end(), [service_type](const Registry* region) {
    return region->HoldsType(service_type);
  });
}

std::map<std::string, std::size_t, std::less<>> RegionalNodes::CountsByType() const {
  std::map<std::string, std::size_t, std::less<>> counts;
  std::map<std::string, std::size_t, std::less<>> holders;
  for (const Registry* region : regions_) {
    for (const auto& [type, count] : region->CountsByType()) {
      counts[type] += count;
      ++holders[type];
    }
  }
  // A type that several regions hold may list a name once for several.
  for (const auto& [type, regions] : holders) {
    // With three nodes in each of two regions and one name shared, the sum is 6 but the merged
    // list has 5. Types with a single holder keep their sum and need no list built.
    if (regions > 1) counts[type] = NodesOf(type).size();
  }
  return counts;
}

void RegionalNodes::OnChange(RegistryListener listener) {
  for (std::size_t index = 0; index < regions_.size(); ++index) {
    // The callback keeps `this` and its own copy of the listener, so this object must outlive the
    // regions' calls.
    regions_[index]->OnChange([this, index, listener](RegistryChange change, const Node& node) {
      Relay(index, change, node, listener);
    });
  }
}

std::optional<NodeStates::Counts> RegionalNodes::StateCounts() const {
  NodeStates::Counts total;
  NodeStates::Counts shadowed;
  for (std::size_t index = 0; index < regions_.size(); ++index) {
    const NodeStates::Counts counts = regions_[index]->States();
    total.online += counts.online;
    total.offline += counts.offline;
    for (const auto& [type, count] : regions_[index]->CountsByType()) {
      // A cheap filter before the nodes are copied out. It may pass a type whose earlier nodes
      // have expired; ListedBefore then decides for each node.
      if (!HeldBefore(index, type)) continue;
      for (const Node& node : regions_[index]->NodesOf(type)) {
        if (!ListedBefore(index, node)) continue;
        // Subtracted under this region's own state: a name online in region 0 and offline in
        // region 1 takes one from offline, leaving one online.
        ++(node.IsOnline ? shadowed.online : shadowed.offline);
      }
    }
  }
  // Each region's counts and lists move on their own: never below none.
  total.online -= std::min(total.online, shadowed.online);
  total.offline -= std::min(total.offline, shadowed.offline);
  return total;
}

bool RegionalNodes::HeldBefore(std::size_t index, std::string_view service_type) const {
  return std::any_of(
      regions_.begin(), regions_.begin() + static_cast<std::ptrdiff_t>(index),
      [service_type](const Registry* region) { return region->HoldsType(service_type); });
}

bool RegionalNodes::ListedBefore(std::size_t index, const Node& node) const {
  for (std::size_t before = 0; before < index; ++before) {
    if (regions_[before]->NodeOf(node.ServiceType, node.ServiceName)) return true;
  }
  return false;
}

void RegionalNodes::Relay(std::size_t index, RegistryChange change, const Node& node,
                          const RegistryListener& listener) {
  // Held while the listener runs, so a listener must not cause another relay on its own thread.
  const std::lock_guard<std::mutex> lock(relay_mutex_);
  if (ListedBefore(index, node)) return;
  if (change == RegistryChange::Removed) {
    // Earlier regions are already ruled out, so only later ones are searched. Without a holder
    // there, the removal is told as it came.
    if (std::optional<Node> next = NextHolder(index, node)) {
      listener(RegistryChange::Changed, *next);
      return;
    }
  }
  listener(change, node);
}

std::optional<Node> RegionalNodes::NextHolder(std::size_t index, const Node& node) const {
  for (std::size_t after = index + 1; after < regions_.size(); ++after) {
    if (std::optional<Node> held = regions_[after]->NodeOf(node.ServiceType, node.ServiceName))
      return held;
  }
  return std::nullopt;
}

}  // namespace zeroconfig::service
