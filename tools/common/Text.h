#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zeroconfig::tools {

// `text` made safe to write to a terminal or a log: every control character
// (C0, DEL and C1) becomes '?', and so does every ill-formed UTF-8 sequence
// (one '?' for each maximal ill-formed subpart, as the library's own
// conversions count them). Text that comes from the bus passes through here.
std::string Printable(std::string_view text);

// Printable(text) cut to at most `max_length` bytes of it, at a character
// boundary; a cut text ends in "...(N bytes)", N the length of the whole
// `text`, so a reader sees that and how much was left out.
std::string Printable(std::string_view text, std::size_t max_length);

// The number of characters (code points) of UTF-8 text, the width it takes
// in a terminal column for the scripts a node list holds.
std::size_t DisplayWidth(std::string_view text) noexcept;

}  // namespace zeroconfig::tools
