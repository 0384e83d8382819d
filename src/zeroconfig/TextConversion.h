#pragma once

// The conversions between the caller's text (UTF-8) and DString (the system's
// narrow code page, Windows-1252). See platform/text/Windows1252.h for the code
// page and the replacement rules.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/text/DString.h"

namespace ORVA::ZeroConfig {

// The caller's UTF-8 text, up to its first NUL, in Windows-1252. A character
// the code page cannot represent and each invalid UTF-8 sequence become '?'.
// A text longer than DString::kMaxLength throws std::length_error before a
// byte of it is read.
DString StringToDString(std::string_view str);

// The way back: the Windows-1252 bytes of `str` up to its first NUL, in UTF-8.
// The five bytes the code page leaves undefined become the C1 control
// characters of the same number.
std::string DStringToString(const DString& str);
std::string DStringToString(const char* data, std::size_t length);

}  // namespace ORVA::ZeroConfig
