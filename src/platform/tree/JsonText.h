// JSON text helpers: white space, hex digits, escapes, surrogates and numbers, written once.
#pragma once

// The lexical rules of RFC 8259 with the parser's limits, shared by the tape
// writer, the tree's string reads and the fault locator.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ORVA::Utility::JsonText {

// The parser's nesting limit (simdjson's DEFAULT_MAX_DEPTH): at most
// kMaxDepth - 1 non-empty arrays and objects inside each other.
inline constexpr std::size_t kMaxDepth = 1024;

// ' ', '\t', '\n' or '\r', in one test of a bit mask.
inline bool IsSpace(char c) noexcept {
  const auto byte = static_cast<unsigned char>(c);
  return byte <= ' ' && ((std::uint64_t{0x100002600} >> byte) & 1) != 0;
}
inline bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// The value of the four hex digits at text[at], or -1.
long Hex4(std::string_view text, std::size_t at) noexcept;

inline bool IsHighSurrogate(long unit) noexcept { return unit >= 0xD800 && unit <= 0xDBFF; }
inline bool IsLowSurrogate(long unit) noexcept { return unit >= 0xDC00 && unit <= 0xDFFF; }

enum class EscapeFault {
  kNone,
  kEnd,                // the text ends after the backslash
  kInvalid,            // not one of \" \\ \/ \b \f \n \r \t \u
  kInvalidUnicode,     // \u without four hex digits
  kUnpairedSurrogate,  // a low surrogate alone, or a high one without an escaped low one
};

struct Escape {
  EscapeFault fault;
  std::size_t length;  // of a valid escape: 2, 6, or 12 for a surrogate pair
};

// The escape whose backslash is text[at].
Escape CheckEscape(std::string_view text, std::size_t at) noexcept;

// Whether every escape in the inside of a string (without its quotes) is valid.
bool ValidEscapes(std::string_view inside) noexcept;

// The UTF-8 text of the inside of a string whose escapes are valid.
std::string Unescape(std::string_view inside);

enum class NumberFault {
  kNone,
  kNoDigits,          // no digit after the sign
  kNoFractionDigits,  // a point without digits after it
  kNoExponentDigits,  // an exponent without digits
  kOutOfRange,        // an integer outside 64 bits, or a number beyond a double
};

struct Number {
  NumberFault fault;
  std::size_t end;  // where the number's grammar stops
};

// The number at text[at] ('-' or a digit): the grammar of RFC 8259, then
// the parser's range.
Number ScanNumber(std::string_view text, std::size_t at);

}  // namespace ORVA::Utility::JsonText
