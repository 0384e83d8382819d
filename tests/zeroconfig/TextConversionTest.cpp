#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include "support/UnreadableText.h"
#include "zeroconfig/TextConversion.h"

namespace {

using ORVA::DString;
using ORVA::ZeroConfig::DStringToString;
using ORVA::ZeroConfig::StringToDString;

std::string_view View(const DString& s) { return {s.data(), s.size()}; }

TEST(TextConversionTest, StringToDString) {
  const struct {
    std::string_view utf8;
    std::string_view cp1252;
  } cases[] = {
      {"", ""},
      {"orva,Kelvo", "orva,Kelvo"},
      {"caf\xC3\xA9", "caf\xE9"},
      {"5 \xE2\x82\xAC", "5 \x80"},
      {"\xE2\x80\x9Cq\xE2\x80\x9D", "\x93q\x94"},
      {"\xC2\x9D", "\x9D"},             // an undefined byte's control character
      {"\xE4\xB8\xAD-type", "?-type"},  // outside the code page
      {"\xF0\x9F\x98\x80", "?"},        // one '?' per character, four bytes or not
      {"bad \xC3 byte", "bad ? byte"},  // invalid UTF-8
      {"bad \xED\xA0\x80 surrogate", "bad ??? surrogate"},
      {std::string_view("ab\0cd", 5), "ab"},  // ends at the first NUL
      {std::string_view("\0x", 2), ""},
      {"a service type longer than the inline room of a DString, with \xC3\xA9 in it",
       "a service type longer than the inline room of a DString, with \xE9 in it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(View(StringToDString(c.utf8)), c.cp1252);
  }
}

// A text longer than a DString can hold is refused before it is read, also
// when a NUL in it would have shortened it.
TEST(TextConversionTest, StringToDStringRefusesATextADStringCannotHold) {
  const zeroconfig::testing::UnreadableText text(DString::kMaxLength + 1);
  EXPECT_THROW(StringToDString(text.view()), std::length_error);
}

TEST(TextConversionTest, DStringToString) {
  const struct {
    std::string_view cp1252;
    std::string_view utf8;
  } cases[] = {
      {"", ""},
      {"ws01", "ws01"},
      {"caf\xE9", "caf\xC3\xA9"},
      {"\x80", "\xE2\x82\xAC"},
      {"\x9F", "\xC5\xB8"},
      {"\x81\x8D\x8F\x90\x9D", "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},
      {std::string_view("ab\0cd", 5), "ab"},  // up to the first NUL
      {"a host name longer than thirty-two bytes, then \xE9",
       "a host name longer than thirty-two bytes, then \xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cp1252);
    EXPECT_EQ(DStringToString(DString(c.cp1252.data(), c.cp1252.size())), c.utf8);
  }
}

TEST(TextConversionTest, EveryByteRoundTrips) {
  for (int b = 1; b < 256; ++b) {
    const char byte = static_cast<char>(b);
    const std::string utf8 = DStringToString(DString(&byte, 1));
    EXPECT_EQ(View(StringToDString(utf8)), std::string_view(&byte, 1)) << b;
  }
}

}  // namespace
