/*
 * Merges the file's nodes into the announced counts and writes the totals as JSON by hand, in the
 * map's key order.
 */
#include "TypesAnswer.h"

#include "JsonText.h"
#include "protocol/MessageShapes.h"

namespace zeroconfig::service {

using ORVA::ZeroConfig::kNodesMember;
using ORVA::ZeroConfig::kServiceTypeMember;
using ORVA::ZeroConfig::kTypesMember;

std::string WriteTypesAnswer(const std::vector<Node>& nodes,
                             std::map<std::string, std::size_t, std::less<>> announced) {
  std::map<std::string, std::size_t, std::less<>>& counts = announced;
  // A type not yet in the map starts at 0: announced {b: 2} with file nodes a and b gives a 1, b
  // 3.
  for (const Node& node : nodes) ++counts[node.ServiceType];
  std::string text = std::string("{\"") + kTypesMember + "\":[";
  for (const auto& [service_type, count] : counts) {
    if (text.back() != '[') text += ',';
    text += std::string("{\"") + kServiceTypeMember + "\":";
    tools::AppendJsonString(text, service_type);
    text += std::string(",\"") + kNodesMember + "\":" + std::to_string(count) + '}';
  }
  return text + "]}";
}

}  // namespace zeroconfig::service
