#pragma once

#include <string>
#include <string_view>

namespace ORVA::ZeroConfig {

// The text of the numbered messages' payloads (the query's request and
// answer, the confirm command) and of the watch's messages is Windows-1252;
// everything else the service handles is UTF-8. Defined in the library,
// with the code page it decodes answers by.

// A Windows-1252 payload as UTF-8.
std::string PayloadToUtf8(std::string_view payload);

// UTF-8 JSON text as a Windows-1252 payload that means the same: a
// character the code page lacks is written as a \uXXXX escape.
std::string Utf8JsonToPayload(std::string_view utf8_json);

}  // namespace ORVA::ZeroConfig
