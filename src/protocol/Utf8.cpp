#include "protocol/Utf8.h"

namespace ORVA::ZeroConfig {
namespace {

// A lead byte's sequence: how many continuation bytes follow, the bits it
// gives the code point, and the range the first continuation byte must be
// in (narrower after E0, ED, F0 and F4, which rules out overlong forms,
// surrogates and code points past U+10FFFF).
struct Lead {
  int continuation = -1;  // -1: not a lead byte
  long bits = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
};

Lead LeadOf(unsigned char byte) noexcept {
  if (byte >= 0xC2 && byte <= 0xDF) return {1, byte & 0x1F};
  if (byte == 0xE0) return {2, 0, 0xA0, 0xBF};
  if (byte == 0xED) return {2, 0x0D, 0x80, 0x9F};
  if (byte >= 0xE1 && byte <= 0xEF) return {2, byte & 0x0F};
  if (byte == 0xF0) return {3, 0, 0x90, 0xBF};
  if (byte == 0xF4) return {3, 0x04, 0x80, 0x8F};
  if (byte >= 0xF1 && byte <= 0xF3) return {3, byte & 0x07};
  return {};
}

}  // namespace

long DecodeUtf8(const char*& p, const char* end) noexcept {
  const auto first = static_cast<unsigned char>(*p++);
  if (first < 0x80) return first;
  Lead lead = LeadOf(first);
  long code_point = lead.bits;
  for (int i = 0; i < lead.continuation; ++i) {
    if (p == end) return -1;
    const auto byte = static_cast<unsigned char>(*p);
    if (byte < lead.low || byte > lead.high) return -1;
    code_point = (code_point << 6) | (byte & 0x3F);
    ++p;
    lead.low = 0x80;
    lead.high = 0xBF;
  }
  return lead.continuation < 0 ? -1 : code_point;
}

}  // namespace ORVA::ZeroConfig
