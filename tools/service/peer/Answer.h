#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "NodesFile.h"

namespace zeroconfig::service {

// The answer to one query, as it travels on the bus.
struct Answer {
  // {"ZeroConfig":{"Node":[...]}} in Windows-1252; a character that code page
  // lacks is written as a \uXXXX escape, so the text means what the UTF-8 did.
  std::string text;
  // How many nodes it carries.
  std::size_t node_count = 0;
};

// The answer to a query for `service_type`: every node whose ServiceType is
// exactly that text, in the order of the list.
Answer WriteAnswer(const std::vector<Node>& nodes, std::string_view service_type);

// The same with the `announced` nodes of `service_type` after the file's
// `nodes`; an announced node that shares its name with a file node of the
// type is left out, as the file's nodes are fixed.
Answer WriteAnswer(const std::vector<Node>& nodes, const std::vector<Node>& announced,
                   std::string_view service_type);

// What is sent instead of `answer` when it is larger than `max_payload`, the
// largest message the bus takes, or, to an asker of parts, than
// `max_answer` (when not 0): the refusal that names its node count and size
// (kRefusedMember in protocol/BusProtocol.h).
std::string WriteTooLargeRefusal(const Answer& answer, std::int64_t max_payload,
                                 std::size_t max_answer = 0);

}  // namespace zeroconfig::service
