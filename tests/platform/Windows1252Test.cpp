#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/text/Windows1252.h"

namespace {

namespace cp = ORVA::Utility::Windows1252;

// Utf8Length gives the exact size beforehand, and the check of the end pointer holds the two
// functions to the same count; if they differed, the conversion would write past the buffer or
// leave NULs at its end.
std::string ToUtf8(std::string_view text) {
  std::string out(cp::Utf8Length(text.data(), text.size()), '\0');
  const char* const end = cp::ToUtf8(text.data(), text.size(), out.data());
  EXPECT_EQ(end, out.data() + out.size());
  return out;
}

// The input's size is enough room: each character or ill-formed sequence takes at least one byte
// and gives exactly one.
std::string FromUtf8(std::string_view text) {
  std::string out(text.size(), '\0');
  out.resize(
      static_cast<std::size_t>(cp::FromUtf8(text.data(), text.size(), out.data()) - out.data()));
  return out;
}

std::string FromUtf8Json(std::string_view text) {
  std::string out(3 * text.size(), '\0');
  out.resize(static_cast<std::size_t>(cp::FromUtf8Json(text.data(), text.size(), out.data()) -
                                      out.data()));
  return out;
}

// The bytes from 0x80 to 0x9F are where the code page departs from the code points of the same
// number. Five of them, 0x81, 0x8D, 0x8F, 0x90 and 0x9D, have no character and map to the control
// character of their own number, so they survive a round trip.
TEST(Windows1252Test, CodePointsOfTheBytes) {
  const struct {
    unsigned char byte;
    char32_t code_point;
  } cases[] = {
      {0x00, 0x0000}, {0x41, 0x0041}, {0x7F, 0x007F}, {0x80, 0x20AC},
      {0x81, 0x0081}, {0x82, 0x201A}, {0x8A, 0x0160}, {0x8D, 0x008D},
      {0x8F, 0x008F}, {0x90, 0x0090}, {0x99, 0x2122}, {0x9D, 0x009D},
      {0x9F, 0x0178}, {0xA0, 0x00A0}, {0xE9, 0x00E9}, {0xFF, 0x00FF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.byte));
    EXPECT_EQ(cp::ToUnicode(c.byte), c.code_point);
    EXPECT_EQ(cp::FromUnicode(c.code_point), c.byte);
  }
}

TEST(Windows1252Test, EveryByteRoundTrips) {
  // The counter is an int because an unsigned char would wrap to 0 before reaching 256.
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(cp::FromUnicode(cp::ToUnicode(static_cast<unsigned char>(b))), b) << b;
  }
}

// U+0080, U+0082 and U+009F are lacking although bytes of those numbers exist, since these bytes
// stand for other characters. The answer -1 lies outside 0 to 255 and cannot be taken for a byte.
TEST(Windows1252Test, CodePointsTheCodePageLacks) {
  for (const char32_t code_point :
       {0x0080U, 0x0082U, 0x009FU, 0x0100U, 0x20ABU, 0x4E2DU, 0xFFFDU, 0x1F600U}) {
    EXPECT_EQ(cp::FromUnicode(code_point), -1) << static_cast<unsigned>(code_point);
  }
}

TEST(Windows1252Test, ToUtf8) {
  const struct {
    std::string_view cp1252;
    std::string_view utf8;
  } cases[] = {
      {"", ""},
      {"plain ASCII", "plain ASCII"},
      {"caf\xE9", "caf\xC3\xA9"},
      {"\x80 5", "\xE2\x82\xAC 5"},
      {"\x81\x8D\x8F\x90\x9D", "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},
      {"\x93quoted\x94", "\xE2\x80\x9Cquoted\xE2\x80\x9D"},
      {"\xFF", "\xC3\xBF"},
      {std::string_view("a\0b", 3), std::string_view("a\0b", 3)},  // NUL is a byte like others
      {"a long plain ASCII run of more than 32 bytes, then \xE9 and more ASCII after it",
       "a long plain ASCII run of more than 32 bytes, then \xC3\xA9 and more ASCII after it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cp1252);
    EXPECT_EQ(cp::Utf8Length(c.cp1252.data(), c.cp1252.size()), c.utf8.size());
    EXPECT_EQ(ToUtf8(c.cp1252), c.utf8);
    // Starts with a byte of its own to show that AppendUtf8 adds behind existing content instead
    // of replacing it.
    std::string appended = "x";
    cp::AppendUtf8(appended, c.cp1252.data(), c.cp1252.size());
    std::string expected = "x";  // (not "x" + ...: GCC 12 warns falsely there)
    expected.append(c.utf8);
    EXPECT_EQ(appended, expected);
  }
}

// One area written over by texts of every length up to a few blocks, with a
// byte from 0x80 up at every position, and by texts that need more room than
// the first guess: each comes out whole, its padding zero.
TEST(Windows1252Test, ToUtf8PaddedWritesOverOneArea) {
  constexpr std::size_t kPadding = 64;
  cp::Area area;
  const auto check = [&area](const std::string& text) {
    const std::size_t length = cp::ToUtf8Padded(text.data(), text.size(), kPadding, area);
    ASSERT_EQ(std::string(area.bytes.get(), length), ToUtf8(text)) << text;
    ASSERT_EQ(std::string(area.bytes.get() + length, kPadding), std::string(kPadding, '\0'));
  };
  for (std::size_t length = 0; length <= 100; ++length) {
    check(std::string(length, 'a'));
    for (std::size_t at = 0; at < length; ++at) {
      std::string text(length, 'a');
      text[at] = '\xE9';
      check(text);
    }
  }
  check(std::string(300, '\xE9'));
  check("short");
  check(std::string(1000, '\x80') + std::string(1000, 'b'));
}

TEST(Windows1252Test, FromUtf8) {
  const struct {
    std::string_view utf8;
    std::string_view cp1252;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xE9"},
      {"\xE2\x82\xAC", "\x80"},
      {"\xC2\x81", "\x81"},                // an undefined byte's control character maps back
      {"\xC2\x80", "?"},                   // U+0080 is not in the code page
      {"\xE4\xB8\xAD\xE6\x96\x87", "??"},  // two characters outside the code page
      {"\xF0\x9F\x98\x80!", "?!"},         // a four-byte character
      // Invalid UTF-8: one '?' per maximal ill-formed subsequence.
      {"\xC3", "?"},      // truncated at the end
      {"\xC3(", "?("},    // truncated before ASCII
      {"\xE2\x82", "?"},  // truncated three-byte form
      {"\xE2\x82(", "?("},
      {"\x80", "?"},  // a lone continuation byte
      {"\xBF\xBF", "??"},
      {"\xC0\x80", "??"},            // overlong
      {"\xE0\x80\x80", "???"},       // overlong
      {"\xED\xA0\x80", "???"},       // a surrogate
      {"\xF4\x90\x80\x80", "????"},  // above U+10FFFF
      {"\xF5\x80", "??"},
      {"\xFF", "?"},
      {"a\xFF"
       "b\xC3\xA9",
       "a?b\xE9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(FromUtf8(c.utf8), c.cp1252);
  }
}

TEST(Windows1252Test, FromUtf8InPlace) {
  std::string text =
      "Gr\xC3\xBC\xC3\x9F"
      "e \xE2\x82\xAC \xE4\xB8\xAD end";
  // Input and output may be the same buffer because the output never gets ahead of the input: each
  // step writes one byte and has read at least one. FromUtf8Json does not have this property,
  // since three bytes can become six.
  text.resize(
      static_cast<std::size_t>(cp::FromUtf8(text.data(), text.size(), text.data()) - text.data()));
  EXPECT_EQ(text,
            "Gr\xFC\xDF"
            "e \x80 ? end");
}

TEST(Windows1252Test, FromUtf8JsonEscapesWhatTheCodePageLacks) {
  const struct {
    std::string_view utf8;
    std::string_view cp1252;
  } cases[] = {
      {R"({"a":"caf)"
       "\xC3\xA9"
       R"("})",
       R"({"a":"caf)"
       "\xE9"
       R"("})"},
      {"\"\xE4\xB8\xAD\"", R"("\u4e2d")"},
      {"\"\xF0\x9F\x98\x80\"", R"("\ud83d\ude00")"},
      {"\"\xC2\x80\"", R"("\u0080")"},
      {"\"\xFF\"", "\"?\""},  // invalid UTF-8 stays '?'
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(FromUtf8Json(c.utf8), c.cp1252);
  }
}

// Puts the first byte outside ASCII at each position of each length up to 70, so a scan that works
// in blocks is tried inside a block, at its borders and in the rest after the last one.
TEST(Windows1252Test, AsciiPrefixAtEveryPositionAndLength) {
  for (std::size_t length = 0; length <= 70; ++length) {
    const std::string plain(length, 'a');
    EXPECT_EQ(cp::AsciiPrefix(plain.data(), plain.size()), length);
    for (std::size_t at = 0; at < length; ++at) {
      std::string text = plain;
      text[at] = '\xE9';
      // Asserts instead of expecting, so a broken scan stops at its first miss and does not report
      // up to 2,485 of them.
      ASSERT_EQ(cp::AsciiPrefix(text.data(), text.size()), at) << length << " " << at;
    }
  }
}

}  // namespace
