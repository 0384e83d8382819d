// The fault locator: names the first fault of a text that is not valid JSON and its byte offset.
#pragma once

// The rules are the parser's (RFC 8259 plus its limits). The parser itself
// only accepts or rejects; the locator is asked once a text has been
// rejected, and the fuzzer checks that both agree on every text.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ORVA::Utility::detail {

struct JsonFault {
  std::string fault;
  std::size_t offset;
};

// The first fault of a Windows-1252 JSON text, or nothing for a valid text.
std::optional<JsonFault> LocateJsonFault(std::string_view text);

// Whether simdjson itself accepts the Windows-1252 text (for the fuzzer).
bool ParserAccepts(std::string_view text);

}  // namespace ORVA::Utility::detail
