/*
 * Makes text fit to print and counts its characters. The shorter Printable calls the longer with
 * the text's own size as the limit, which never cuts, since a replacement is no longer than the
 * bytes it stands for.
 */
#include "Text.h"

#include <algorithm>

#include "protocol/Utf8.h"

namespace zeroconfig::tools {

std::string Printable(std::string_view text) { return Printable(text, text.size()); }

std::string Printable(std::string_view text, std::size_t max_length) {
  std::string result;
  result.reserve(std::min(text.size(), max_length));
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p != end) {
    const char* const start = p;
    const long code_point = ORVA::ZeroConfig::DecodeUtf8(p, end);
    const bool replaced = code_point < 0 || ORVA::ZeroConfig::IsControl(code_point);
    const std::size_t length = replaced ? 1 : static_cast<std::size_t>(p - start);
    // Tested before appending, so no character is split: "abcé" (5 bytes) with a limit of 4 gives
    // "abc...(5 bytes)". The suffix itself goes beyond the limit.
    if (result.size() + length > max_length) {
      result += "...(" + std::to_string(text.size()) + " bytes)";
      break;
    }
    if (replaced) {
      result += '?';
    } else {
      result.append(start, length);
    }
  }
  return result;
}

std::size_t DisplayWidth(std::string_view text) noexcept {
  std::size_t width = 0;
  for (const char c : text) {
    // Skips continuation bytes (10xxxxxx), so the two bytes of "é" count once.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++width;
  }
  return width;
}

}  // namespace zeroconfig::tools
