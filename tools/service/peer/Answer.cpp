#include "Answer.h"

#include <algorithm>

#include "NodeJson.h"
#include "platform/text/Windows1252.h"
#include "protocol/BusProtocol.h"

namespace zeroconfig::service {

Answer WriteAnswer(const std::vector<Node>& nodes, std::string_view service_type) {
  return WriteAnswer(nodes, {}, service_type);
}

Answer WriteAnswer(const std::vector<Node>& nodes, const std::vector<Node>& announced,
                   std::string_view service_type) {
  std::string utf8 = "{\"ZeroConfig\":{\"Node\":[";
  Answer answer;
  const auto append = [&](const Node& node) {
    if (answer.node_count++ > 0) utf8 += ',';
    tools::AppendNodeJson(utf8, node, tools::MessageForm::JsonValue);
  };
  std::vector<std::string_view> file_names;
  for (const Node& node : nodes) {
    if (node.ServiceType != service_type) continue;
    append(node);
    file_names.push_back(node.ServiceName);
  }
  for (const Node& node : announced) {
    if (std::find(file_names.begin(), file_names.end(), node.ServiceName) == file_names.end()) {
      append(node);
    }
  }
  utf8 += "]}}";
  answer.text.resize(3 * utf8.size());
  char* const end =
      ORVA::Utility::Windows1252::FromUtf8Json(utf8.data(), utf8.size(), answer.text.data());
  answer.text.resize(static_cast<std::size_t>(end - answer.text.data()));
  return answer;
}

std::string WriteTooLargeRefusal(const Answer& answer, std::int64_t max_payload,
                                 std::size_t max_answer) {
  std::string refusal = std::string("{\"") + ORVA::ZeroConfig::kRefusedMember + "\":\"" +
                        ORVA::ZeroConfig::kAnswerTooLarge +
                        "\",\"Nodes\":" + std::to_string(answer.node_count) +
                        ",\"Bytes\":" + std::to_string(answer.text.size()) +
                        ",\"MaxPayload\":" + std::to_string(max_payload);
  if (max_answer != 0) {
    refusal += std::string(",\"") + ORVA::ZeroConfig::kMaxAnswerMember +
               "\":" + std::to_string(max_answer);
  }
  return refusal + "}";
}

}  // namespace zeroconfig::service
