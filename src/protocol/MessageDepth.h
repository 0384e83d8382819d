#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace ORVA::ZeroConfig {

// The deepest nesting of arrays and objects a node's Message may have, in
// announcements and in the nodes file. An answer wraps each Message in a
// few levels of its own, and the library's decoder refuses an answer nested
// deeper than 1024 levels: far below that, no Message can make the answers
// for its whole type undecodable.
inline constexpr std::size_t kMaxMessageDepth = 64;

// How deeply arrays and objects nest in `json`, valid JSON text: 0 for a
// scalar, 1 for "[1]" or "{}", 2 for "[[1]]".
inline std::size_t NestingDepth(std::string_view json) noexcept {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : json) {
    if (in_string) {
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

}  // namespace ORVA::ZeroConfig
