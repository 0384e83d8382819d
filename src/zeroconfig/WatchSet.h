#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zeroconfig/ServiceNode.h"
#include "zeroconfig/Watch.h"

namespace ORVA::ZeroConfig {

// An event and its node, on its way to the handlers.
struct WatchReport {
  WatchEvent event;
  ServiceNode node;
};

// Events in order, shared by every watch told them, so that the watches of
// one type hold its nodes once however many there are. Never changed once
// made: a list may still be on its way to handlers when the set moves on.
using WatchReports = std::shared_ptr<const std::vector<WatchReport>>;

inline WatchReports ReportsOf(std::vector<WatchReport> reports) {
  return std::make_shared<const std::vector<WatchReport>>(std::move(reports));
}

// The nodes of one service type as a watch knows them, and the events that
// take it from one state to the next: a change that changes nothing makes
// none, so the same state told twice (by a sync and a change, by two
// instances) is reported once.
class WatchSet {
 public:
  // Takes the new state of `node` (or its removal) and appends the event it
  // makes, if any.
  void Apply(const ServiceNode& node, bool removed, std::vector<WatchReport>& reports);

  // Takes `nodes` as the whole set and appends the events from the old set
  // to it: the differences, in the order of `nodes`, then the removals.
  void Replace(const std::vector<ServiceNode>& nodes, std::vector<WatchReport>& reports);

  // A Present event for every node held: those of `order` first, in its
  // order, then the others in the order of their names.
  void Present(const std::vector<ServiceNode>& order, std::vector<WatchReport>& reports) const;
  // A Present event for every node held, in the order of their names: the
  // same list for the watches that join while it is on its way to any of
  // them and the set has not changed.
  WatchReports PresentAll();

  bool empty() const noexcept { return nodes_.empty(); }

 private:
  std::map<std::string, ServiceNode, std::less<>> nodes_;  // by name
  // PresentAll's latest, while it is held and the set has not changed.
  std::weak_ptr<const std::vector<WatchReport>> present_;
};

}  // namespace ORVA::ZeroConfig
