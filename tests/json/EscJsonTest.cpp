#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "json/EscJson.h"
#include "support/UnreadableText.h"

namespace {

using ORVA::DString;
using ORVA::ESC_JSON;

std::string Escape(std::string_view value) {
  const DString escaped = ESC_JSON(value.data(), static_cast<std::int32_t>(value.size()));
  return {escaped.data(), escaped.size()};
}

TEST(EscJsonTest, EscapeTable) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"a/b", "a\\/b"},
      {"\\", "\\\\"},
      {"\"\"\"", "\\\"\\\"\\\""},
      {"\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
      {"line\nbreak", "line\\nbreak"},
      // Other control bytes, DEL and bytes from 128 up pass unchanged.
      {"\x01\x1f\x7f", "\x01\x1f\x7f"},
      {"caf\xe9 \x80\xff", "caf\xe9 \x80\xff"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(Escape(value), expected) << value;
}

// The word-at-a-time path must agree with the table for every byte at every
// position of every length.
TEST(EscJsonTest, EveryByteAtEveryPositionMatchesTheTable) {
  const auto reference = [](const std::string& value) {
    std::string out;
    for (const char c : value) {
      switch (c) {
        case '\\':
          out += "\\\\";
          break;
        case '"':
          out += "\\\"";
          break;
        case '/':
          out += "\\/";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          out += c;
      }
    }
    return out;
  };
  for (int byte = 1; byte < 256; ++byte) {
    for (std::size_t size : {1U, 7U, 8U, 9U, 17U, 31U}) {
      for (std::size_t pos = 0; pos < size; ++pos) {
        std::string value(size, 'x');
        value[pos] = static_cast<char>(byte);
        ASSERT_EQ(Escape(value), reference(value)) << "byte " << byte << " at " << pos;
      }
    }
  }
}

TEST(EscJsonTest, StopsAtTheFirstNulAndAtLength) {
  EXPECT_EQ(ESC_JSON("ab\0cd", 5).GetLength(), 2);
  // A length shorter than the text bounds the walk to the area it sized.
  const DString shortened = ESC_JSON("\"\"\"\"\"\"", 2);
  EXPECT_STREQ(shortened, "\\\"\\\"");
  EXPECT_TRUE(ESC_JSON("abc", 0).IsEmpty());
  EXPECT_TRUE(ESC_JSON("abc", -1).IsEmpty());
}

// The area of twice the length must fit a DString; the check comes before a
// byte of the value is read, and the doubling does not overflow.
TEST(EscJsonTest, RefusesAValueWhoseAreaADStringCannotHold) {
  for (const std::int32_t length : {std::int32_t{1} << 30, INT32_MAX}) {
    const zeroconfig::testing::UnreadableText value(static_cast<std::size_t>(length));
    EXPECT_THROW(ESC_JSON(value.data(), length), std::length_error) << length;
  }
}

}  // namespace
