#pragma once

#include <string>
#include <string_view>

namespace zeroconfig::tools {

// Appends `text` (UTF-8) to `out` as a JSON string: quotation mark,
// backslash and control characters escaped, everything else as it is.
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace zeroconfig::tools
