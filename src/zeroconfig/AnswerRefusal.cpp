/*
 * Reads the service's too-large refusal out of a parsed answer and puts it into words: RefusalIn
 * checks and collects the members, and Describe makes the sentence from them.
 */
#include "zeroconfig/AnswerRefusal.h"

#include <string_view>

#include "platform/text/DString.h"
#include "protocol/BusProtocol.h"
#include "protocol/MessageMembers.h"
#include "protocol/MessageShapes.h"

namespace ORVA::ZeroConfig {

std::optional<AnswerRefusal> RefusalIn(const Utility::Document& answer) {
  const DString refused = MemberText(answer, kRefusedMember);
  if (std::string_view(refused.data(), refused.size()) != kAnswerTooLarge) return std::nullopt;
  const auto nodes = MemberCount(answer, kNodesMember);
  const auto bytes = MemberCount(answer, kBytesMember);
  const auto max_payload = MemberCount(answer, kMaxPayloadMember);
  // All three counts are required: a refusal without one of them is taken as none, so no made-up 0
  // reaches the text.
  if (!nodes || !bytes || !max_payload) return std::nullopt;
  return AnswerRefusal{*nodes, *bytes, *max_payload,
                       MemberCount(answer, kMaxAnswerMember).value_or(0)};
}

std::string Describe(const AnswerRefusal& refusal) {
  const std::string answer = "answer of " + std::to_string(refusal.nodes) + " nodes in " +
                             std::to_string(refusal.bytes) + " bytes, more than ";
  // A max_answer of 0, which RefusalIn also sets when the member is absent, makes the text name
  // max_payload instead.
  if (refusal.max_answer != 0) {
    return answer + "the largest answer in parts, " + std::to_string(refusal.max_answer) + " bytes";
  }
  return answer + "the bus's maximum message size of " + std::to_string(refusal.max_payload) +
         " bytes";
}

}  // namespace ORVA::ZeroConfig
