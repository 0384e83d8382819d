#pragma once

// The service's refusal of an answer too large for one bus message (see
// kRefusedMember in protocol/BusProtocol.h), as a query and a watch's
// sync read it.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/tree/Document.h"

namespace ORVA::ZeroConfig {

struct AnswerRefusal {
  std::uint64_t nodes = 0;        // the nodes the answer would hold
  std::uint64_t bytes = 0;        // its size
  std::uint64_t max_payload = 0;  // the largest message the bus takes
  std::uint64_t max_answer = 0;   // the largest answer in parts; 0 when not said
};

// The refusal `answer` is; none when it is anything else (an answer of
// nodes, or a refusal of a kind or form this library does not know).
std::optional<AnswerRefusal> RefusalIn(const Utility::Document& answer);

// What the refusal says, for LastRefusal and a watch's LostSync:
// "answer of 10000 nodes in 2100042 bytes, more than the bus's maximum
// message size of 1048576 bytes", or, when it names the largest answer in
// parts, "... more than the largest answer in parts, 268435456 bytes".
std::string Describe(const AnswerRefusal& refusal);

}  // namespace ORVA::ZeroConfig
