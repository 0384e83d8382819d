#include "TypesAnswer.h"

#include "JsonText.h"

namespace zeroconfig::service {

std::string WriteTypesAnswer(const std::vector<Node>& nodes,
                             std::map<std::string, std::size_t, std::less<>> announced) {
  std::map<std::string, std::size_t, std::less<>>& counts = announced;
  for (const Node& node : nodes) ++counts[node.ServiceType];
  std::string text = "{\"Types\":[";
  for (const auto& [service_type, count] : counts) {
    if (text.back() != '[') text += ',';
    text += "{\"ServiceType\":";
    tools::AppendJsonString(text, service_type);
    text += ",\"Nodes\":" + std::to_string(count) + '}';
  }
  return text + "]}";
}

}  // namespace zeroconfig::service
