#include "protocol/PayloadText.h"

#include "platform/text/Windows1252.h"

namespace ORVA::ZeroConfig {

std::string PayloadToUtf8(std::string_view payload) {
  std::string utf8;
  Utility::Windows1252::AppendUtf8(utf8, payload.data(), payload.size());
  return utf8;
}

std::string Utf8JsonToPayload(std::string_view utf8_json) {
  // The most the code page and its escapes take: three bytes a byte.
  std::string payload(3 * utf8_json.size(), '\0');
  char* const end =
      Utility::Windows1252::FromUtf8Json(utf8_json.data(), utf8_json.size(), payload.data());
  payload.resize(static_cast<std::size_t>(end - payload.data()));
  return payload;
}

}  // namespace ORVA::ZeroConfig
