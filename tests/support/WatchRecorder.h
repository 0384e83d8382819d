#pragma once

// What a watch reported, for tests: every event in order, and the set of
// nodes the events make.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "zeroconfig/ServiceNode.h"
#include "zeroconfig/Watch.h"

namespace zeroconfig::testing {

using ORVA::ZeroConfig::ServiceNode;
using ORVA::ZeroConfig::WatchEvent;

// One event as a test compares it: the event and the node's name.
struct Seen {
  WatchEvent event;
  std::string name;
  friend bool operator==(const Seen&, const Seen&) = default;
};

inline const char* NameOf(WatchEvent event) {
  constexpr const char* kNames[] = {"Present", "InSync",  "Added",    "Changed", "Online",
                                    "Offline", "Removed", "LostSync", "Refused"};
  return kNames[static_cast<int>(event)];
}

// gtest's printer for failure messages.
inline void PrintTo(const Seen& seen, std::ostream* out) {
  *out << NameOf(seen.event) << "(" << seen.name << ")";
}

class WatchRecorder {
 public:
  // The handler to give the watch; the recorder must outlive the watch.
  ORVA::ZeroConfig::Watch::Handler Handler() {
    return [this](WatchEvent event, const ServiceNode& node) { Record(event, node); };
  }

  void Record(WatchEvent event, const ServiceNode& node) {
    const std::lock_guard lock(mutex_);
    events_.push_back({event, node.ServiceName});
    switch (event) {
      case WatchEvent::InSync:
      case WatchEvent::LostSync:
      case WatchEvent::Refused:
        break;
      case WatchEvent::Removed:
        nodes_.erase(node.ServiceName);
        break;
      default:
        nodes_[node.ServiceName] = node;
    }
    changed_.notify_all();
  }

  std::vector<Seen> Events() const {
    const std::lock_guard lock(mutex_);
    return events_;
  }

  // The events since the `from`th.
  std::vector<Seen> EventsSince(std::size_t from) const {
    const std::lock_guard lock(mutex_);
    return {events_.begin() + static_cast<std::ptrdiff_t>(std::min(from, events_.size())),
            events_.end()};
  }

  std::size_t size() const {
    const std::lock_guard lock(mutex_);
    return events_.size();
  }

  // The nodes the events make, in the order of their names.
  std::vector<ServiceNode> Nodes() const {
    const std::lock_guard lock(mutex_);
    std::vector<ServiceNode> nodes;
    for (const auto& [name, node] : nodes_) nodes.push_back(node);
    return nodes;
  }

  // Waits until `seen` is among the events since the `from`th, at most `limit`.
  bool WaitFor(const Seen& seen, std::size_t from = 0,
               std::chrono::steady_clock::duration limit = std::chrono::seconds(10)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      return std::find(
                 events_.begin() + static_cast<std::ptrdiff_t>(std::min(from, events_.size())),
                 events_.end(), seen) != events_.end();
    });
  }

  // How many times `event` came.
  std::size_t Count(WatchEvent event) const {
    const std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(
        events_.begin(), events_.end(), [event](const Seen& seen) { return seen.event == event; }));
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Seen> events_;
  std::map<std::string, ServiceNode> nodes_;
};

// Sorted by name, as WatchRecorder::Nodes gives them.
inline std::vector<ServiceNode> ByName(std::vector<ServiceNode> nodes) {
  std::sort(nodes.begin(), nodes.end(), [](const ServiceNode& a, const ServiceNode& b) {
    return a.ServiceName < b.ServiceName;
  });
  return nodes;
}

}  // namespace zeroconfig::testing
