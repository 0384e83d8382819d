#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "support/Responder.h"

namespace zeroconfig::testing {

// The request bytes a query for `value` (already escaped, in Windows-1252)
// sends.
inline std::string QueryRequest(std::string_view value) {
  return "{\r\n  \"ServiceType\" : \"" + std::string(value) + "\"\r\n}";
}

// The service type a query request asks for, as it travels (escaped, in
// Windows-1252).
inline std::string RequestedType(const ReceivedMessage& request) {
  const std::string& text = request.payload;
  const std::size_t begin = text.find(": \"") + 3;
  return text.substr(begin, text.rfind('"') - begin);
}

}  // namespace zeroconfig::testing
