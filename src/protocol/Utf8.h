#pragma once

namespace ORVA::ZeroConfig {

// Decodes the UTF-8 sequence at `p` (before `end`) and moves `p` past it.
// The code point, or -1 for an ill-formed sequence, `p` then past its
// maximal ill-formed subpart (one byte, or the valid start of a sequence cut
// short), the count that replacing each with one character follows.
long DecodeUtf8(const char*& p, const char* end) noexcept;

// Whether `code_point` is a control character: C0, DEL or C1.
inline bool IsControl(long code_point) noexcept {
  return code_point < 0x20 || (code_point >= 0x7F && code_point < 0xA0);
}

}  // namespace ORVA::ZeroConfig
