#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "NodeStates.h"
#include "NodesFile.h"
#include "RegistryChange.h"

namespace zeroconfig::service {

// What the answers, the watch feed and the metrics read of the announced
// nodes: a registry's (Registry), or none in a service without one
// (NoAnnouncedNodes), so that each reads them one way. See Registry for the
// contract of each call.
class AnnouncedNodes {
 public:
  virtual ~AnnouncedNodes() = default;

  // The nodes of `service_type`, with IsOnline and IsLocal set, in the
  // order of their names.
  virtual std::vector<Node> NodesOf(std::string_view service_type) const = 0;
  // Whether any node of `service_type` is held.
  virtual bool HoldsType(std::string_view service_type) const = 0;
  // The number of nodes NodesOf would list, by service type.
  virtual std::map<std::string, std::size_t, std::less<>> CountsByType() const = 0;
  // Waits, at most `limit`, until the nodes held are as new as their store;
  // false when they are not by then.
  virtual bool CatchUp(std::chrono::milliseconds limit) const = 0;
  // Calls `listener` with each change of the nodes.
  virtual void OnChange(RegistryListener listener) = 0;
  // How many of the nodes listed are online and offline now; nothing
  // without a registry.
  virtual std::optional<NodeStates::Counts> StateCounts() const = 0;
};

// No announced nodes, ever: a service that serves only its nodes file.
class NoAnnouncedNodes final : public AnnouncedNodes {
 public:
  std::vector<Node> NodesOf(std::string_view) const override { return {}; }
  bool HoldsType(std::string_view) const override { return false; }
  std::map<std::string, std::size_t, std::less<>> CountsByType() const override { return {}; }
  bool CatchUp(std::chrono::milliseconds) const override { return true; }
  void OnChange(RegistryListener) override {}
  std::optional<NodeStates::Counts> StateCounts() const noexcept override { return std::nullopt; }
};

}  // namespace zeroconfig::service
