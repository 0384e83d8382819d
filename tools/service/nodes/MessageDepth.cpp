/*
 * Measures nesting in one pass that counts open brackets and skips those inside strings, without
 * building a document.
 */
#include "MessageDepth.h"

#include <algorithm>

namespace zeroconfig::service {

std::size_t NestingDepth(std::string_view json) noexcept {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : json) {
    if (in_string) {
      // An escape covers one character only: in "a\\" the second backslash is used up, so the
      // quotation mark after it ends the string.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

}  // namespace zeroconfig::service
