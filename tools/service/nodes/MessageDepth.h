#pragma once

#include <cstddef>
#include <string_view>

namespace zeroconfig::service {

// The deepest nesting of arrays and objects a node's Message may have, in
// announcements and in the nodes file. An answer wraps each Message in a
// few levels of its own, and the library's decoder refuses an answer nested
// deeper than 1024 levels: far below that, no Message can make the answers
// for its whole type undecodable.
inline constexpr std::size_t kMaxMessageDepth = 64;

// How deeply arrays and objects nest in `json`, valid JSON text: 0 for a
// scalar, 1 for "[1]" or "{}", 2 for "[[1]]".
std::size_t NestingDepth(std::string_view json) noexcept;

}  // namespace zeroconfig::service
