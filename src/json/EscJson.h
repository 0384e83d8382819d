#pragma once

#include <array>
#include <cstdint>

#include "platform/DString.h"

namespace {

// For each byte, the letter that follows the backslash of its escape; 0 for
// a byte that passes unchanged. NUL is never looked up (it ends the walk).
constexpr std::array<char, 256> kJsonEscapes = [] {
  std::array<char, 256> table{};
  table['\\'] = '\\';
  table['"'] = '"';
  table['/'] = '/';
  table['\b'] = 'b';
  table['\f'] = 'f';
  table['\n'] = 'n';
  table['\r'] = 'r';
  table['\t'] = 't';
  return table;
}();

// The inside of a JSON string holding the first `length` bytes of `strValue`
// (fewer when a NUL comes first). Backslash, quotation mark, solidus and the
// five control bytes with a short escape are escaped; every other byte,
// including the other control bytes and bytes from 128 up, passes unchanged.
DString ESC_JSON(const char* strValue, std::int32_t length) {
  DString result;
  if (length <= 0 || strValue == nullptr) return result;
  char* const area = result.GetBuffer(length * 2);
  char* out = area;
  for (std::int32_t i = 0; i < length && strValue[i] != '\0'; ++i) {
    const char c = strValue[i];
    const char escape = kJsonEscapes[static_cast<unsigned char>(c)];
    if (escape == 0) {
      *out++ = c;
    } else {
      *out++ = '\\';
      *out++ = escape;
    }
  }
  result.ReleaseBuffer(static_cast<int>(out - area));
  return result;
}

}  // namespace
