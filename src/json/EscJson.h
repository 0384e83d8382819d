#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "platform/text/DString.h"

namespace ORVA {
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

// Marks, in the high bit of each byte, the bytes of `word` that may need
// escaping: bytes below 14 (the short-escape controls among them) and the
// quotation mark, solidus and backslash. The lowest marked byte is always a
// real candidate; marks above it may be false alarms.
constexpr std::uint64_t EscapeCandidates(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  const auto below = [&](std::uint64_t v, std::uint64_t n) { return (v - kOnes * n) & ~v & kHigh; };
  return below(word, 14) | below(word ^ (kOnes * '"'), 1) | below(word ^ (kOnes * '/'), 1) |
         below(word ^ (kOnes * '\\'), 1);
}

// The position, from the first byte in memory, of the lowest marked byte.
inline unsigned FirstCandidate(std::uint64_t marks) {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<unsigned>(std::countr_zero(marks)) / 8;
  } else {
    return static_cast<unsigned>(std::countl_zero(marks)) / 8;
  }
}

// Writes byte `c` escaped (or as it is) at `out`; returns the end.
inline char* EscapeByte(char c, char* out) {
  const char escape = kJsonEscapes[static_cast<unsigned char>(c)];
  if (escape == 0) {
    *out++ = c;
  } else {
    *out++ = '\\';
    *out++ = escape;
  }
  return out;
}

// The inside of a JSON string holding the first `length` bytes of `strValue`
// (fewer when a NUL comes first). Backslash, quotation mark, solidus and the
// five control bytes with a short escape are escaped; every other byte,
// including the other control bytes and bytes from 128 up, passes unchanged.
// The area of 2 * `length` bytes must fit a DString: a `length` of 2^30 or
// more throws std::length_error before a byte is read.
DString ESC_JSON(const char* strValue, std::int32_t length) {
  DString result;
  if (length <= 0 || strValue == nullptr) return result;
  const auto limit = static_cast<std::size_t>(length);
  char* const area = result.GetBuffer(2 * limit);
  char* out = area;
  const std::size_t size = strnlen(strValue, limit);
  std::size_t i = 0;
  // Eight bytes at a time: copy the word, then step back to its first
  // candidate byte and escape that one. The area holds 2 * length bytes, so
  // the whole-word store always fits.
  while (i + 8 <= size) {
    std::uint64_t word;
    std::memcpy(&word, strValue + i, sizeof word);
    std::memcpy(out, &word, sizeof word);
    const std::uint64_t marks = EscapeCandidates(word);
    if (marks == 0) {
      out += sizeof word;
      i += sizeof word;
      continue;
    }
    const unsigned skip = FirstCandidate(marks);
    out = EscapeByte(strValue[i + skip], out + skip);
    i += skip + 1;
  }
  for (; i < size; ++i) out = EscapeByte(strValue[i], out);
  result.ReleaseBuffer(static_cast<std::size_t>(out - area));
  return result;
}

}  // namespace
}  // namespace ORVA
