/*
 * Turns a byte string into padded base64, three bytes to four digits, with an empty string giving
 * an empty result.
 */
#pragma once

#include <cstddef>
#include <string>

namespace zeroconfig::bench {

// `text` in base64, as the gateway carries keys and values.
inline std::string Base64(const std::string& text) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string encoded;
  std::size_t i = 0;
  // Comparing i + 2 avoids size() - 2, which would wrap for texts shorter than two bytes.
  for (; i + 2 < text.size(); i += 3) {
    const unsigned bits = static_cast<unsigned char>(text[i]) << 16 |
                          static_cast<unsigned char>(text[i + 1]) << 8 |
                          static_cast<unsigned char>(text[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) encoded += kDigits[bits >> shift & 63];
  }
  if (i < text.size()) {
    // One or two bytes remain and the missing bits stay zero: "M" gives "TQ==", "Ma" gives "TWE=".
    unsigned bits = static_cast<unsigned char>(text[i]) << 16;
    if (i + 1 < text.size()) bits |= static_cast<unsigned char>(text[i + 1]) << 8;
    encoded += kDigits[bits >> 18 & 63];
    encoded += kDigits[bits >> 12 & 63];
    encoded += i + 1 < text.size() ? kDigits[bits >> 6 & 63] : '=';
    encoded += '=';
  }
  return encoded;
}

}  // namespace zeroconfig::bench
