#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "zeroconfig/ServiceNode.h"

namespace zeroconfig::tools {

// The nodes of a nodes file by type and name, numbered from 1 as they come,
// to find one that repeats another's type and name: a query would list
// both, a watch only one.
class NodeNumbers {
 public:
  // Records `node` as node `number`; the number of an earlier node of the
  // same type and name (letters compared exactly), which is kept.
  std::optional<std::size_t> Add(const ORVA::ZeroConfig::ServiceNode& node, std::size_t number) {
    const auto [first, added] = numbers_.try_emplace({node.ServiceType, node.ServiceName}, number);
    if (added) return std::nullopt;
    return first->second;
  }

 private:
  std::map<std::pair<std::string, std::string>, std::size_t> numbers_;
};

}  // namespace zeroconfig::tools
