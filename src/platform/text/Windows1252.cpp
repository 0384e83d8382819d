#include "platform/text/Windows1252.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ORVA::Utility::Windows1252 {

namespace {

// The code points of 0x80 to 0x9F; the five undefined bytes keep their number.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

// The UTF-8 form of every byte: up to three bytes and the count.
struct Utf8Form {
  std::array<char, 3> bytes;
  std::uint8_t length;
};

constexpr std::array<Utf8Form, 256> kUtf8 = [] {
  std::array<Utf8Form, 256> table{};
  for (unsigned b = 0; b < 256; ++b) {
    const char32_t cp = b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : b;
    Utf8Form& form = table[b];
    if (cp < 0x80) {
      form = {{static_cast<char>(cp), 0, 0}, 1};
    } else if (cp < 0x800) {
      form = {{static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F)), 0}, 2};
    } else {
      form = {{static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
               static_cast<char>(0x80 | (cp & 0x3F))},
              3};
    }
  }
  return table;
}();

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// Decodes one UTF-8 sequence at `p` (before `end`, with *p >= 0x80).
// Returns the code point, or -1 for an ill-formed sequence; `p` moves past
// the sequence, or past its maximal ill-formed subpart.
long DecodeSequence(const unsigned char*& p, const unsigned char* end) noexcept {
  const unsigned char lead = *p++;
  int continuation;
  unsigned char low = 0x80;  // the range of the first continuation byte
  unsigned char high = 0xBF;
  char32_t cp;
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuation = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuation = 2;
    cp = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuation = 3;
    cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return -1;  // a continuation byte, C0, C1 or F5 and up: a subpart of one byte
  }
  for (int i = 0; i < continuation; ++i) {
    if (p == end || *p < low || *p > high) return -1;
    cp = (cp << 6) | (*p++ & 0x3F);
    low = 0x80;
    high = 0xBF;
  }
  return static_cast<long>(cp);
}

char* WriteEscape(char16_t unit, char* out) noexcept {
  static constexpr char kHex[] = "0123456789abcdef";
  *out++ = '\\';
  *out++ = 'u';
  *out++ = kHex[(unit >> 12) & 0xF];
  *out++ = kHex[(unit >> 8) & 0xF];
  *out++ = kHex[(unit >> 4) & 0xF];
  *out++ = kHex[unit & 0xF];
  return out;
}

template <bool kJson>
char* FromUtf8Impl(const char* data, std::size_t length, char* out) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  const auto* const end = p + length;
  while (p != end) {
    const std::size_t run =
        AsciiPrefix(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p));
    if (run != 0) {
      std::memmove(out, p, run);  // `out` may be `data` (in place, never ahead)
      out += run;
      p += run;
      if (p == end) break;
    }
    const long cp = DecodeSequence(p, end);
    const int byte = cp < 0 ? -1 : FromUnicode(static_cast<char32_t>(cp));
    if (byte >= 0) {
      *out++ = static_cast<char>(byte);
    } else if (kJson && cp >= 0) {
      if (cp > 0xFFFF) {
        const long v = cp - 0x10000;
        out = WriteEscape(static_cast<char16_t>(0xD800 + (v >> 10)), out);
        out = WriteEscape(static_cast<char16_t>(0xDC00 + (v & 0x3FF)), out);
      } else {
        out = WriteEscape(static_cast<char16_t>(cp), out);
      }
    } else {
      *out++ = '?';
    }
  }
  return out;
}

}  // namespace

char32_t ToUnicode(unsigned char byte) noexcept {
  return byte >= 0x80 && byte < 0xA0 ? kHigh[byte - 0x80] : byte;
}

int FromUnicode(char32_t code_point) noexcept {
  if (code_point < 0x80 || (code_point >= 0xA0 && code_point <= 0xFF)) {
    return static_cast<int>(code_point);
  }
  // The 32 code points of 0x80 to 0x9F (the five undefined bytes' among them).
  for (std::size_t i = 0; i < kHigh.size(); ++i) {
    if (kHigh[i] == code_point) return static_cast<int>(0x80 + i);
  }
  return -1;
}

long DecodeUtf8(const char*& p, const char* end) noexcept {
  if (static_cast<unsigned char>(*p) < 0x80) return static_cast<unsigned char>(*p++);
  const auto* bytes = reinterpret_cast<const unsigned char*>(p);
  const long cp = DecodeSequence(bytes, reinterpret_cast<const unsigned char*>(end));
  p = reinterpret_cast<const char*>(bytes);
  return cp;
}

std::size_t AsciiPrefix(const char* data, std::size_t length) noexcept {
  std::size_t i = 0;
  // Four words at a time while the text lasts, then word by word.
  for (; i + 32 <= length; i += 32) {
    std::uint64_t w[4];
    std::memcpy(w, data + i, sizeof w);
    if (((w[0] | w[1] | w[2] | w[3]) & kHighBits) != 0) break;
  }
  for (; i + 8 <= length; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, data + i, sizeof w);
    if ((w & kHighBits) != 0) break;
  }
  while (i < length && static_cast<unsigned char>(data[i]) < 0x80) ++i;
  return i;
}

namespace {

// Copies the run of plain ASCII bytes at the start of `data` to `out` as it
// checks it, in one pass, and returns its length.
std::size_t CopyAscii(const char* data, std::size_t length, char* out) noexcept {
  std::size_t i = 0;
#if defined(__SSE2__)
  // Two vectors at a time: a byte from 0x80 up sets its bit in the mask.
  for (; i + 32 <= length; i += 32) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 16));
    if (_mm_movemask_epi8(_mm_or_si128(low, high)) != 0) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 16), high);
  }
#else
  for (; i + 32 <= length; i += 32) {
    std::uint64_t w[4];
    std::memcpy(w, data + i, sizeof w);
    if (((w[0] | w[1] | w[2] | w[3]) & kHighBits) != 0) break;
    std::memcpy(out + i, w, sizeof w);
  }
#endif
  const std::size_t run = i + AsciiPrefix(data + i, length - i);
  std::memcpy(out + i, data + i, run - i);
  return run;
}

}  // namespace

std::size_t Utf8Length(const char* data, std::size_t length) noexcept {
  std::size_t total = 0;
  std::size_t i = 0;
  while (i < length) {
    const std::size_t run = AsciiPrefix(data + i, length - i);
    total += run;
    i += run;
    for (; i < length && static_cast<unsigned char>(data[i]) >= 0x80; ++i) {
      total += kUtf8[static_cast<unsigned char>(data[i])].length;
    }
  }
  return total;
}

char* ToUtf8(const char* data, std::size_t length, char* out) noexcept {
  std::size_t i = 0;
  while (i < length) {
    const std::size_t run = CopyAscii(data + i, length - i, out);
    out += run;
    i += run;
    for (; i < length && static_cast<unsigned char>(data[i]) >= 0x80; ++i) {
      const Utf8Form& form = kUtf8[static_cast<unsigned char>(data[i])];
      out[0] = form.bytes[0];
      if (form.length > 1) out[1] = form.bytes[1];
      if (form.length > 2) out[2] = form.bytes[2];
      out += form.length;
    }
  }
  return out;
}

void AppendUtf8(std::string& out, const char* data, std::size_t length) {
  const std::size_t run = AsciiPrefix(data, length);
  if (run == length) {
    out.append(data, length);
    return;
  }
  const std::size_t old_size = out.size();
  const std::size_t extra = run + Utf8Length(data + run, length - run);
  out.resize(old_size + extra);
  char* const area = out.data() + old_size;
  std::memcpy(area, data, run);
  ToUtf8(data + run, length - run, area + run);
}

std::size_t ToUtf8Padded(const char* data, std::size_t length, std::size_t padding, Area& area) {
  // Room for the text with one byte in sixteen from 0x80 up (each of which
  // may take three bytes); out of room, the rest is measured and converted
  // into an area of its full size.
  const std::size_t room = length + length / 16 + 16;
  if (area.capacity < room + padding) {
    area.bytes.reset();  // nothing in it is kept
    area.bytes = std::make_unique_for_overwrite<char[]>(room + padding);
    area.capacity = room + padding;
  }
  std::size_t out = 0;
  std::size_t in = 0;
  while (in < length) {
    const std::size_t run =
        CopyAscii(data + in, std::min(length - in, room - out), area.bytes.get() + out);
    out += run;
    in += run;
    if (in < length && static_cast<unsigned char>(data[in]) < 0x80) break;  // no room
    for (; in < length && static_cast<unsigned char>(data[in]) >= 0x80; ++in) {
      if (out + 3 > room) break;
      out =
          static_cast<std::size_t>(ToUtf8(data + in, 1, area.bytes.get() + out) - area.bytes.get());
    }
    if (in < length && static_cast<unsigned char>(data[in]) >= 0x80) break;  // no room
  }
  if (in < length) {
    const std::size_t total = out + Utf8Length(data + in, length - in);
    if (area.capacity < total + padding) {
      auto bigger = std::make_unique_for_overwrite<char[]>(total + padding);
      std::memcpy(bigger.get(), area.bytes.get(), out);
      area.bytes = std::move(bigger);
      area.capacity = total + padding;
    }
    ToUtf8(data + in, length - in, area.bytes.get() + out);
    out = total;
  }
  std::memset(area.bytes.get() + out, 0, padding);
  return out;
}

char* FromUtf8(const char* data, std::size_t length, char* out) noexcept {
  return FromUtf8Impl<false>(data, length, out);
}

char* FromUtf8Json(const char* data, std::size_t length, char* out) noexcept {
  return FromUtf8Impl<true>(data, length, out);
}

}  // namespace ORVA::Utility::Windows1252
