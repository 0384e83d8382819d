// JSON text helpers: Hex4, the escape and surrogate rules, unescaping, the number grammar.
#include "platform/tree/JsonText.h"

#include "platform/tree/SimdjsonKernel.h"

namespace ORVA::Utility::JsonText {

namespace {

// Applies the JSON rules for strings and numbers to a text and a byte offset into it. Hex4 reads
// one UTF-16 unit; CheckEscape builds on it to judge a single escape and give its length, and
// ValidEscapes steps through a whole string by those lengths. Unescape makes the same walk without
// checking, so it must only be given strings whose escapes are valid. ScanNumber walks the number
// grammar by itself and asks simdjson only where the size of a value leaves its range open.
int HexValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Picks the shortest form by the size of the code point, then fills each following byte with six
// bits. U+20AC takes the three-byte branch and becomes E2 82 AC.
void AppendUtf8CodePoint(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Whether simdjson's DOM parser accepts the number text (for the range near
// its limits, which only the parser's own conversion decides).
bool ParserAcceptsNumber(std::string_view number) {
  return SimdjsonKernel::DomParserAccepts(number);
}

}  // namespace

long Hex4(std::string_view text, std::size_t at) noexcept {
  if (at + 4 > text.size()) return -1;
  long value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const int digit = HexValue(text[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

Escape CheckEscape(std::string_view text, std::size_t at) noexcept {
  if (at + 1 >= text.size()) return {EscapeFault::kEnd, 0};
  switch (text[at + 1]) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
      return {EscapeFault::kNone, 2};
    case 'u':
      break;
    default:
      return {EscapeFault::kInvalid, 0};
  }
  const long unit = Hex4(text, at + 2);
  if (unit < 0) return {EscapeFault::kInvalidUnicode, 0};
  if (IsLowSurrogate(unit)) return {EscapeFault::kUnpairedSurrogate, 0};
  if (!IsHighSurrogate(unit)) return {EscapeFault::kNone, 6};
  const bool escape_follows = at + 7 < text.size() && text[at + 6] == '\\' && text[at + 7] == 'u';
  if (!escape_follows || !IsLowSurrogate(Hex4(text, at + 8))) {
    return {EscapeFault::kUnpairedSurrogate, 0};
  }
  return {EscapeFault::kNone, 12};
}

bool ValidEscapes(std::string_view inside) noexcept {
  // When no backslash is left, find gives npos, which is larger than any size and ends the loop.
  for (std::size_t i = inside.find('\\'); i < inside.size(); i = inside.find('\\', i)) {
    const Escape escape = CheckEscape(inside, i);
    if (escape.fault != EscapeFault::kNone) return false;
    // Stepping over the whole escape keeps the second backslash of an escaped backslash from being
    // read as the start of another escape.
    i += escape.length;
  }
  return true;
}

std::string Unescape(std::string_view inside) {
  std::string out;
  // The result is never longer than the input: a 6-byte escape gives at most 3 bytes and a 12-byte
  // pair gives 4, so this one reservation is enough.
  out.reserve(inside.size());
  // The runs between escapes go over whole.
  std::size_t i = 0;
  for (std::size_t slash = inside.find('\\'); slash != std::string_view::npos;
       slash = inside.find('\\', i)) {
    out.append(inside.data() + i, slash - i);
    i = slash + 1;
    const char e = inside[i++];
    switch (e) {
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        auto cp = static_cast<char32_t>(Hex4(inside, i));
        i += 4;
        if (IsHighSurrogate(cp)) {
          // Here i stands on the backslash of the second escape, so its digits begin two bytes
          // further on.
          const auto low = static_cast<char32_t>(Hex4(inside, i + 2));
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          i += 6;
        }
        AppendUtf8CodePoint(out, cp);
        break;
      }
      default:
        out += e;
        break;  // '"', '\\', '/'
    }
  }
  out.append(inside.data() + i, inside.size() - i);
  return out;
}

Number ScanNumber(std::string_view text, std::size_t at) {
  std::size_t i = at;
  const std::size_t n = text.size();
  const bool negative = text[i] == '-';
  if (negative) ++i;
  const std::size_t int_start = i;
  // A leading zero is the whole integer part. For 012 the scan ends after the 0 with no fault, and
  // the caller sees from `end` that digits follow.
  if (i < n && text[i] == '0') {
    ++i;
  } else {
    while (i < n && IsDigit(text[i])) ++i;
  }
  const std::size_t int_digits = i - int_start;
  if (int_digits == 0) return {NumberFault::kNoDigits, i};
  bool is_float = false;
  if (i < n && text[i] == '.') {
    is_float = true;
    const std::size_t first = ++i;
    while (i < n && IsDigit(text[i])) ++i;
    if (i == first) return {NumberFault::kNoFractionDigits, i};
  }
  long exponent = 0;
  std::size_t exponent_digits = 0;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    is_float = true;
    ++i;
    bool exponent_negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) exponent_negative = text[i++] == '-';
    const std::size_t first = i;
    for (; i < n && IsDigit(text[i]); ++i) {
      // Digits past this bound are still consumed but no longer counted, so the value stays below
      // 1000000 and cannot overflow however long the exponent is.
      if (exponent < 100000) exponent = exponent * 10 + (text[i] - '0');
    }
    exponent_digits = i - first;
    if (exponent_digits == 0) return {NumberFault::kNoExponentDigits, i};
    if (exponent_negative) exponent = -exponent;
  }
  // The range: an integer fits 64 bits (signed, or unsigned when not
  // negative), any other number a finite double. Below 10^308 a double is
  // finite; a number whose magnitude could be near the limit, or that has a
  // negative exponent (how far it may fall is the parser's conversion), is
  // put to the parser itself.
  bool in_range = true;
  if (!is_float) {
    const std::string_view digits = text.substr(int_start, int_digits);
    if (int_digits > 20) {
      in_range = false;
    } else if (int_digits >= 19) {
      // Digit strings of equal length compare as text in the same order as their values. An
      // unsigned integer of 19 digits always fits, so only 20 digits need the comparison.
      in_range = negative ? int_digits == 19 && digits <= "9223372036854775808"
                          : int_digits == 19 || digits <= "18446744073709551615";
    }
  } else if (exponent < 0 || static_cast<long>(int_digits) + exponent > 308 ||
             exponent_digits > 4) {
    // 123e305 gives 3 + 305 = 308 and is accepted without this call, while 12345e304 gives 309 and
    // comes here. So does 1e00005, for its five exponent digits.
    in_range = ParserAcceptsNumber(text.substr(at, i - at));
  }
  return {in_range ? NumberFault::kNone : NumberFault::kOutOfRange, i};
}

}  // namespace ORVA::Utility::JsonText
