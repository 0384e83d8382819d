#pragma once

// The members of the top object of a message from the service, read as the
// tree reads them: the watch's messages and the refusal of an answer.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/text/DString.h"
#include "platform/tree/Document.h"
#include "platform/tree/Tape.h"

namespace ORVA::ZeroConfig {

// The text of the member `key` of the top object (empty when missing).
inline DString MemberText(const Utility::Document& document, std::string_view key) {
  const std::uint32_t value = document.Member(0, key);
  return value == Utility::Tape::kNone ? DString() : document.Text(value);
}

// A member that holds a whole number of 0 or more; none otherwise.
inline std::optional<std::uint64_t> MemberCount(const Utility::Document& document,
                                                std::string_view key) {
  const DString text = MemberText(document, key);
  std::uint64_t value = 0;
  const char* const end = text.data() + text.GetLength();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.IsEmpty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace ORVA::ZeroConfig
