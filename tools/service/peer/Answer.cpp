/*
 * Builds the text of a query's answer from the nodes of the file and the announced ones, and the
 * refusal sent when that text is too large. Nodes are gathered as UTF-8 JSON between a fixed start
 * and end, then converted once to the form the bus carries.
 */
#include "Answer.h"

#include <algorithm>

#include "NodeJson.h"
#include "protocol/MessageShapes.h"
#include "protocol/PayloadText.h"

namespace zeroconfig::service {

Answer WriteAnswer(const std::vector<Node>& nodes, std::string_view service_type) {
  return WriteAnswer(nodes, {}, service_type);
}

Answer WriteAnswer(const std::vector<Node>& nodes, const std::vector<Node>& announced,
                   std::string_view service_type) {
  std::string utf8 = ORVA::ZeroConfig::AnswerStart();
  Answer answer;
  const auto append = [&](const Node& node) {
    // The count doubles as the test for a comma: at 0 none is written, from the second node on one
    // goes before each.
    if (answer.node_count++ > 0) utf8 += ',';
    tools::AppendNodeJson(utf8, node, tools::MessageForm::JsonValue);
  };
  // These views point into `nodes`, which outlives them.
  std::vector<std::string_view> file_names;
  for (const Node& node : nodes) {
    if (node.ServiceType != service_type) continue;
    append(node);
    file_names.push_back(node.ServiceName);
  }
  // The type is not checked here, so the caller must pass only announced nodes of `service_type`.
  for (const Node& node : announced) {
    if (std::find(file_names.begin(), file_names.end(), node.ServiceName) == file_names.end()) {
      append(node);
    }
  }
  utf8 += ORVA::ZeroConfig::kAnswerEnd;
  // Converted last, so the size of `text` is the size in bytes as sent, which the limits are
  // compared with.
  answer.text = ORVA::ZeroConfig::Utf8JsonToPayload(utf8);
  return answer;
}

std::string WriteTooLargeRefusal(const Answer& answer, std::int64_t max_payload,
                                 std::size_t max_answer) {
  return ORVA::ZeroConfig::TooLargeRefusalText(answer.node_count, answer.text.size(), max_payload,
                                               max_answer);
}

}  // namespace zeroconfig::service
