#include "zeroconfig/TextConversion.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/text/Windows1252.h"

namespace ORVA::ZeroConfig {

namespace Windows1252 = ORVA::Utility::Windows1252;

DString StringToDString(std::string_view str) {
  // Checked on the whole view, before a byte of it is read: the conversion
  // never lengthens a text, but a NUL could shorten it only once it is read.
  if (str.size() > DString::kMaxLength) {
    throw std::length_error("zeroconfig: a text of " + std::to_string(str.size()) +
                            " bytes exceeds the limit of " + std::to_string(DString::kMaxLength));
  }
  // The text ends at its first NUL, as a NUL-terminated copy would.
  const void* nul = str.empty() ? nullptr : std::memchr(str.data(), '\0', str.size());
  const std::size_t length =
      nul == nullptr ? str.size()
                     : static_cast<std::size_t>(static_cast<const char*>(nul) - str.data());
  DString result;
  if (length == 0) return result;
  if (Windows1252::IsAscii(str.data(), length)) {
    return DString(str.data(), length);
  }
  char* const area = result.GetBuffer(length);
  const char* const end = Windows1252::FromUtf8(str.data(), length, area);
  result.ReleaseBuffer(static_cast<std::size_t>(end - area));
  return result;
}

std::string DStringToString(const char* data, std::size_t length) {
  // The common case, a short plain ASCII text without NUL, in one pass.
  if (length <= 64) {
    std::uint64_t high = 0;
    std::uint64_t zero = 0;
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
      std::uint64_t word;
      std::memcpy(&word, data + i, sizeof word);
      high |= word;
      zero |= (word - 0x0101010101010101ULL) & ~word;  // a NUL byte sets its high bit
    }
    for (; i < length; ++i) {
      const auto byte = static_cast<unsigned char>(data[i]);
      high |= byte;
      zero |= byte == 0 ? 0x80 : 0;
    }
    if (((high | zero) & 0x8080808080808080ULL) == 0) return std::string(data, length);
  }
  const void* nul = length == 0 ? nullptr : std::memchr(data, '\0', length);
  if (nul != nullptr) length = static_cast<std::size_t>(static_cast<const char*>(nul) - data);
  std::string result;
  Windows1252::AppendUtf8(result, data, length);
  return result;
}

std::string DStringToString(const DString& str) { return DStringToString(str.data(), str.size()); }

}  // namespace ORVA::ZeroConfig
