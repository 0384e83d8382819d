#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "json/EscJson.h"

namespace {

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

TEST(EscJsonTest, StopsAtTheFirstNulAndAtLength) {
  EXPECT_EQ(ESC_JSON("ab\0cd", 5).GetLength(), 2);
  // A length shorter than the text bounds the walk to the area it sized.
  const DString shortened = ESC_JSON("\"\"\"\"\"\"", 2);
  EXPECT_STREQ(shortened, "\\\"\\\"");
  EXPECT_TRUE(ESC_JSON("abc", 0).IsEmpty());
  EXPECT_TRUE(ESC_JSON("abc", -1).IsEmpty());
}

}  // namespace
