#include "zeroconfig/WatchSet.h"

#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "protocol/SameNode.h"

namespace ORVA::ZeroConfig {
namespace {

// The event that takes a held node `before` to `after`; none when they are
// the same.
std::optional<WatchEvent> ChangeOf(const ServiceNode& before, const ServiceNode& after) {
  if (!SameNodeBesidesOnline(before, after)) return WatchEvent::Changed;
  if (before.IsOnline == after.IsOnline) return std::nullopt;
  return after.IsOnline ? WatchEvent::Online : WatchEvent::Offline;
}

}  // namespace

void WatchSet::Apply(const ServiceNode& node, bool removed, std::vector<WatchReport>& reports) {
  const auto held = nodes_.find(node.ServiceName);
  if (removed) {
    if (held == nodes_.end()) return;
    present_.reset();
    reports.push_back({WatchEvent::Removed, std::move(held->second)});
    nodes_.erase(held);
    return;
  }
  if (held == nodes_.end()) {
    present_.reset();
    nodes_.emplace(node.ServiceName, node);
    reports.push_back({WatchEvent::Added, node});
    return;
  }
  const std::optional<WatchEvent> event = ChangeOf(held->second, node);
  if (!event) return;
  present_.reset();
  held->second = node;
  reports.push_back({*event, node});
}

void WatchSet::Replace(const std::vector<ServiceNode>& nodes, std::vector<WatchReport>& reports) {
  std::unordered_set<std::string_view> listed;
  for (const ServiceNode& node : nodes) {
    Apply(node, false, reports);
    listed.insert(node.ServiceName);
  }
  for (auto held = nodes_.begin(); held != nodes_.end();) {
    if (listed.count(held->first) != 0) {
      ++held;
      continue;
    }
    present_.reset();
    reports.push_back({WatchEvent::Removed, std::move(held->second)});
    held = nodes_.erase(held);
  }
}

void WatchSet::Present(const std::vector<ServiceNode>& order,
                       std::vector<WatchReport>& reports) const {
  std::unordered_set<std::string_view> told;
  for (const ServiceNode& listed : order) {
    const auto held = nodes_.find(listed.ServiceName);
    if (held == nodes_.end() || !told.insert(held->first).second) continue;
    reports.push_back({WatchEvent::Present, held->second});
  }
  for (const auto& [name, node] : nodes_) {
    if (told.count(name) == 0) reports.push_back({WatchEvent::Present, node});
  }
}

WatchReports WatchSet::PresentAll() {
  if (WatchReports held = present_.lock()) return held;
  std::vector<WatchReport> reports;
  Present({}, reports);
  WatchReports made = ReportsOf(std::move(reports));
  present_ = made;
  return made;
}

}  // namespace ORVA::ZeroConfig
