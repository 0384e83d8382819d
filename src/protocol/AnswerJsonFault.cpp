/*
 * Parses the text only to turn a parse error into its fault and offset; any parsed result is
 * dropped.
 */
#include "platform/text/DString.h"
#include "platform/tree/BSTTree.h"
#include "protocol/JsonFault.h"

namespace ORVA::ZeroConfig {

std::optional<JsonFault> AnswerJsonFault(std::string_view text) {
  // Exceptions other than BSTParseError pass through to the caller.
  try {
    Utility::BSTJSON::FromString(DString(text.data(), text.size()));
  } catch (const Utility::BSTParseError& fault) {
    return JsonFault{fault.Fault(), fault.Offset()};
  }
  return std::nullopt;
}

}  // namespace ORVA::ZeroConfig
