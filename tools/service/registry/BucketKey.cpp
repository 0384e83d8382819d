/*
 * Turns a node's type and name into a bucket key and back. Each byte becomes two lowercase hex
 * digits, and the halves are joined by a dot, which hex never contains, so the first dot found
 * splits them.
 */
#include "BucketKey.h"

#include <algorithm>

namespace zeroconfig::service {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendHex(std::string_view text, std::string& key) {
  for (const char c : text) {
    // A signed char above 0x7F would shift to a negative index into kHex.
    const auto byte = static_cast<unsigned char>(c);
    key += kHex[byte >> 4];
    key += kHex[byte & 0xF];
  }
}

bool DecodeHex(std::string_view hex, std::string& text) {
  if (hex.size() % 2 != 0) return false;
  text.clear();
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const char* high = std::find(kHex, kHex + 16, hex[i]);
    const char* low = std::find(kHex, kHex + 16, hex[i + 1]);
    if (high == kHex + 16 || low == kHex + 16) return false;
    // For 6a the positions 6 and 10 give 96 | 10 = 106, the byte j.
    text += static_cast<char>(((high - kHex) << 4) | (low - kHex));
  }
  return true;
}

}  // namespace

std::string KeyOf(std::string_view service_type, std::string_view service_name) {
  std::string key;
  key.reserve(2 * (service_type.size() + service_name.size()) + 1);
  AppendHex(service_type, key);
  key += '.';
  AppendHex(service_name, key);
  return key;
}

bool NameOfKey(std::string_view key, std::string& service_type, std::string& service_name) {
  const std::size_t dot = key.find('.');
  return dot != std::string_view::npos && DecodeHex(key.substr(0, dot), service_type) &&
         DecodeHex(key.substr(dot + 1), service_name);
}

}  // namespace zeroconfig::service
