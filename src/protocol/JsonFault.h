#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ORVA::ZeroConfig {

// The first fault of a text that is not valid JSON: what is wrong, and the
// offset of the faulty byte from 0.
struct JsonFault {
  std::string fault;
  std::size_t offset;
};

// Finds the first fault of a JSON text by the rules of whoever decodes it;
// nothing for a valid text.
using JsonFaultLocator = std::optional<JsonFault> (*)(std::string_view text);

// The first fault of `text` as the library's answer decoder names and
// places it: the rules every node's Message must pass to reach a client.
// Defined in the library, so only its own build links it.
std::optional<JsonFault> AnswerJsonFault(std::string_view text);

}  // namespace ORVA::ZeroConfig
