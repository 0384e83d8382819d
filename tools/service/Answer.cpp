/*
 * Builds the JSON reply to a query in UTF-8, then converts the finished text to Windows-1252 in
 * one pass.
 */
#include "Answer.h"

#include "NodeJson.h"
#include "platform/text/Windows1252.h"

namespace zeroconfig::service {

Answer WriteAnswer(const std::vector<Node>& nodes, std::string_view service_type) {
  std::string utf8 = "{\"ZeroConfig\":{\"Node\":[";
  Answer answer;
  for (const Node& node : nodes) {
    if (node.ServiceType != service_type) continue;
    if (answer.node_count++ > 0) utf8 += ',';
    tools::AppendNodeJson(utf8, node, tools::MessageForm::JsonValue);
  }
  utf8 += "]}}";
  // The converter writes through a raw pointer, so the room must exist beforehand; the second
  // resize cuts off what it left unused.
  answer.text.resize(3 * utf8.size());
  char* const end =
      ORVA::Utility::Windows1252::FromUtf8Json(utf8.data(), utf8.size(), answer.text.data());
  answer.text.resize(static_cast<std::size_t>(end - answer.text.data()));
  return answer;
}

}  // namespace zeroconfig::service
