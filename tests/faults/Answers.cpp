/*
 * Builds service answers as JSON text by plain concatenation, alongside the records they stand
 * for. Nodes depend only on prefix and index, so separate processes given the same arguments get
 * equal data. MadeAnswer picks a builder by kind; the node kinds pass their records through
 * AnswerOf, while the deep ones write nested text directly.
 */
#include "Answers.h"

#include <stdexcept>

namespace zeroconfig::testing {

ServiceNode MadeNode(const std::string& prefix, std::size_t index) {
  const std::string name = prefix + "-" + std::to_string(index);
  ServiceNode node;
  node.ServiceName = name;
  node.ServiceType = "orva,Kelvo";
  node.HostName = "host-" + name;
  node.DisplayText = "Display " + name;
  node.IPAddress = "10.0." + std::to_string(index / 250 % 250) + "." + std::to_string(index % 250);
  node.TCPPort = static_cast<std::int32_t>(7000 + index % 1000);
  node.IsLocal = index % 2 == 0;
  node.IsOnline = index % 3 != 0;
  node.JSON = "state of " + name;
  return node;
}

std::string AnswerOf(const std::vector<ServiceNode>& nodes) {
  std::string answer = R"({"ZeroConfig":{"Node":[)";
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const ServiceNode& node = nodes[i];
    if (i != 0) answer += ',';
    answer += R"({"ServiceName":")" + node.ServiceName + R"(","ServiceType":")" + node.ServiceType +
              R"(","DisplayText":")" + node.DisplayText + R"(","HostName":")" + node.HostName +
              R"(","IPAddress":")" + node.IPAddress + R"(","TCPPort":")" +
              std::to_string(node.TCPPort) + R"(","IsLocal":)" + (node.IsLocal ? "true" : "false") +
              R"(,"IsOnline":)" + (node.IsOnline ? "true" : "false") + R"(,"Message":")" +
              node.JSON + R"("})";
  }
  return answer + "]}}";
}

std::vector<ServiceNode> NodesFilling(const std::string& prefix, std::size_t bytes) {
  std::vector<ServiceNode> nodes;
  std::size_t size = AnswerOf({}).size();
  while (size < bytes) {
    nodes.push_back(MadeNode(prefix, nodes.size()));
    // Adds the node's own length, without the wrapper, plus one for a comma. The first node has no
    // comma, so the real answer is one byte shorter than size once a node is added.
    size += AnswerOf({nodes.back()}).size() - AnswerOf({}).size() + 1;
  }
  return nodes;
}

std::vector<ServiceNode> OneNodeWithMessageOf(std::size_t bytes) {
  ServiceNode node = MadeNode("large", 0);
  node.JSON.assign(bytes, 'm');
  // Marks each 64-byte block with a letter: a at 0, b at 64, a again at 1664. A lost or shifted
  // block thus shows up in a comparison, which a uniform filling would hide.
  for (std::size_t i = 0; i < bytes; i += 64) node.JSON[i] = static_cast<char>('a' + i / 64 % 26);
  return {node};
}

std::string NestedArraysAnswer(std::size_t levels) {
  // Needs at least one level; with 0, "Node" would have no value.
  return R"({"ZeroConfig":{"Node":)" + std::string(levels, '[') + std::string(levels, ']') + "}}";
}

std::string NestedObjects(std::size_t levels) {
  std::string text;
  // Each level takes five opening characters and one closing brace, plus one for the innermost 1:
  // two levels make 13. The loop avoids recursion, so depth costs no stack.
  text.reserve(levels * 6 + 1);
  for (std::size_t i = 0; i < levels; ++i) text += R"({"a":)";
  text += '1';
  text.append(levels, '}');
  return text;
}

std::string NestedObjectsAnswer(std::size_t levels) {
  return R"({"ZeroConfig":{"Node":[{"ServiceName":"deep","Message":)" + NestedObjects(levels) +
         "}]}}";
}

std::string MadeAnswer(const std::string& kind, std::size_t size) {
  if (kind == "nodes") {
    std::vector<ServiceNode> nodes;
    for (std::size_t i = 0; i < size; ++i) nodes.push_back(MadeNode("node", i));
    return AnswerOf(nodes);
  }
  if (kind == "large-nodes") return AnswerOf(NodesFilling("large", size));
  if (kind == "large-message") return AnswerOf(OneNodeWithMessageOf(size));
  if (kind == "deep-arrays") return NestedArraysAnswer(size);
  if (kind == "deep-objects") return NestedObjectsAnswer(size);
  throw std::invalid_argument("unknown answer kind: " + kind);
}

}  // namespace zeroconfig::testing
