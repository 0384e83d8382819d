#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zeroconfig::tools {

// The length of the well-formed UTF-8 sequence that starts at byte `at` of
// `text`, or 0 when none starts there (a stray continuation byte, an
// overlong form, a surrogate, a value past U+10FFFF or a cut-off sequence).
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at) noexcept;

// `text` made safe to write to a terminal or a log: every control character
// (C0, DEL and C1) and every byte that is not part of well-formed UTF-8
// becomes '?'. Text that comes from the bus passes through here.
std::string Printable(std::string_view text);

// The number of characters (code points) of UTF-8 text, the width it takes
// in a terminal column for the scripts a node list holds.
std::size_t DisplayWidth(std::string_view text) noexcept;

}  // namespace zeroconfig::tools
