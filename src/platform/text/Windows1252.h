#pragma once

// The system's narrow (ANSI) code page, Windows-1252, and its conversions to
// and from UTF-8.
//
// Windows-1252 is Latin-1 except for 0x80 to 0x9F, where it holds 27
// printable characters (the euro sign, typographic quotes, ...). The five
// bytes it leaves undefined there (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the
// C1 control characters of the same number, as the platform's own conversion
// does, and those five control characters map back to them. Every other code
// point that the code page lacks, and every invalid UTF-8 sequence, becomes
// '?': one '?' per code point, and one per maximal ill-formed subsequence
// (the replacement practice of Unicode chapter 3), so an invalid input never
// swallows the valid text behind it.
//
// All conversions take a run of bytes with a length (NUL is an ordinary
// byte here; callers that stop at the first NUL do so themselves) and copy
// plain ASCII in blocks, so text without bytes from 0x80 up costs little more
// than a memcpy.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace ORVA::Utility::Windows1252 {

// The Unicode code point of each Windows-1252 byte.
char32_t ToUnicode(unsigned char byte) noexcept;

// The Windows-1252 byte of a code point, or -1 when the code page lacks it.
int FromUnicode(char32_t code_point) noexcept;

// The length of the first run of plain ASCII bytes (below 0x80) in `data`.
std::size_t AsciiPrefix(const char* data, std::size_t length) noexcept;

// Whether all bytes are plain ASCII; inline, for the many short texts.
inline bool IsAscii(const char* data, std::size_t length) noexcept {
  if (length > 64) return AsciiPrefix(data, length) == length;
  std::uint64_t bits = 0;
  std::size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + i, sizeof word);
    bits |= word;
  }
  for (; i < length; ++i) bits |= static_cast<unsigned char>(data[i]);
  return (bits & 0x8080808080808080ULL) == 0;
}

// Decodes the UTF-8 sequence at `p` (before `end`, which it is not) and
// moves `p` past it. Returns its code point, or -1 when the bytes there are
// not well-formed UTF-8 (a stray continuation byte, an overlong form, a
// surrogate, a value past U+10FFFF, a cut-off sequence); `p` then moves past
// their maximal ill-formed subpart, the unit that one '?' replaces.
long DecodeUtf8(const char*& p, const char* end) noexcept;

// Windows-1252 to UTF-8.
// The number of UTF-8 bytes that `length` Windows-1252 bytes become.
std::size_t Utf8Length(const char* data, std::size_t length) noexcept;
// Writes the UTF-8 form of the bytes to `out`, which has room for
// Utf8Length(data, length) bytes, and returns the end of what it wrote.
char* ToUtf8(const char* data, std::size_t length, char* out) noexcept;
// Appends the UTF-8 form of the bytes to `out`.
void AppendUtf8(std::string& out, const char* data, std::size_t length);

// An area that conversions write into, kept by a caller that converts one
// text after another: it grows when a text needs more room and is otherwise
// written over.
struct Area {
  std::unique_ptr<char[]> bytes;
  std::size_t capacity = 0;
};

// The UTF-8 form of the bytes in `area`, followed by `padding` zero bytes (for
// readers that load whole blocks); returns its length. Converted as it is
// checked, in one pass, for a text with a few bytes from 0x80 up; a text with
// more is measured first. `area` is replaced by a larger one when it lacks
// room, and then holds about what the text needs.
std::size_t ToUtf8Padded(const char* data, std::size_t length, std::size_t padding, Area& area);

// UTF-8 to Windows-1252. The result is never longer than the input, so
// `out` needs room for `length` bytes; it may be `data` itself (converting
// in place). Returns the end of what it wrote.
char* FromUtf8(const char* data, std::size_t length, char* out) noexcept;

// UTF-8 JSON text to Windows-1252 JSON text: as FromUtf8, but a code point
// that the code page lacks is written as a \uXXXX escape (a surrogate pair
// above U+FFFF) instead of '?', so the text keeps its meaning as JSON
// (outside strings JSON text is ASCII). Needs room for 3 * length bytes.
char* FromUtf8Json(const char* data, std::size_t length, char* out) noexcept;

}  // namespace ORVA::Utility::Windows1252
