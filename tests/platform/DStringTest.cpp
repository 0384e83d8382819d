#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "platform/text/DString.h"
#include "support/UnreadableText.h"

namespace {

using ORVA::DString;
using zeroconfig::testing::UnreadableText;

std::string_view View(const DString& s) { return {s.data(), s.size()}; }

TEST(DStringTest, ConstructionCopiesUpToTheFirstNul) {
  EXPECT_EQ(View(DString()), "");
  EXPECT_EQ(View(DString("ab\0cd")), "ab");
  EXPECT_TRUE(DString(static_cast<const char*>(nullptr)).IsEmpty());
  // With a length given the NUL is content like any other byte, so all three bytes stay.
  const DString with_nul("a\0b", 3);
  EXPECT_EQ(with_nul.GetLength(), 3);
}

TEST(DStringTest, CopiesAreIndependentAndMovesEmptyTheSource) {
  // The 5-byte text fits inside the object and the 100-byte one needs the heap, so copying and
  // moving are tried with both kinds of storage.
  for (const std::string& text : {std::string("short"), std::string(100, 'x')}) {
    DString original(text.c_str());
    DString copy(original);
    // Changes the copy before the original is looked at: a buffer shared by the two would show the
    // '!' in both.
    copy.Append('!');
    EXPECT_EQ(View(original), text);
    EXPECT_EQ(View(copy), text + "!");

    DString moved(std::move(copy));
    EXPECT_EQ(View(moved), text + "!");
    EXPECT_TRUE(copy.IsEmpty());  // NOLINT(bugprone-use-after-move): moved-from state is defined
    EXPECT_STREQ(copy, "");

    DString assigned("old");
    assigned = original;
    EXPECT_EQ(View(assigned), text);
    assigned = std::move(moved);
    EXPECT_EQ(View(assigned), text + "!");
  }
}

TEST(DStringTest, GetBufferLeavesContentUntilReleaseBuffer) {
  DString s("abc");
  char* area = s.GetBuffer(1000);
  EXPECT_EQ(View(s), "abc");  // a pure reservation so far
  std::memcpy(area, "0123456789", 10);
  // Sets the new length and the NUL behind it; until then the string keeps its old length,
  // whatever was written into the area.
  s.ReleaseBuffer(10);
  EXPECT_EQ(View(s), "0123456789");
  EXPECT_EQ(s.data()[10], '\0');

  // A request smaller than the content cuts nothing. Only ReleaseBuffer(2) shortens "0123456789"
  // to "01".
  s.GetBuffer(4);
  s.ReleaseBuffer(2);
  EXPECT_EQ(View(s), "01");
}

TEST(DStringTest, ReservationKeepsAppendsInPlace) {
  DString s;
  const char* area = s.GetBuffer(10240);
  // 1000 appends of 10 bytes make 10,000, within the 10,240 reserved, so the buffer must not move.
  for (int i = 0; i < 1000; ++i) s.Append("0123456789");
  EXPECT_EQ(s.GetLength(), 10000);
  EXPECT_EQ(s.data(), area);
}

TEST(DStringTest, AppendsChainAndStayTerminated) {
  DString s;
  s.Append('{').Append("ab").Append(DString("cd")).Append(static_cast<const char*>(nullptr));
  EXPECT_EQ(View(s), "{abcd");
  EXPECT_EQ(s.data()[s.size()], '\0');
  s.Append(s);  // appending itself reads the old content
  EXPECT_EQ(View(s), "{abcd{abcd");
}

// Appending a string to itself must read its bytes before growing frees
// them: inline to heap, and heap to a bigger heap area.
TEST(DStringTest, AppendingItselfSurvivesGrowth) {
  for (const std::string& text : {std::string(20, 'a'), std::string(100, 'b')}) {
    DString s(text.c_str());
    s.Append(s);
    EXPECT_EQ(View(s), text + text);
    // The pointer leads into the string's own buffer, which this append may have to replace, so
    // the three bytes must be taken before the old area goes.
    s.Append(s.data() + 1, 3);
    EXPECT_EQ(View(s), text + text + text.substr(1, 3));
  }
}

// Growing past kMaxLength throws std::length_error before a byte is read and
// leaves the string as it was. The source text cannot be read at all.
TEST(DStringTest, RefusesMoreThanItsLimit) {
  constexpr std::size_t kOver = DString::kMaxLength + 1;
  const UnreadableText text(kOver);
  EXPECT_THROW(DString(text.data(), kOver), std::length_error);

  DString s("0123456789");
  // The 10 bytes present and kOver - 10 more make kMaxLength + 1, just one too many; the sum is
  // what counts, not the appended length.
  EXPECT_THROW(s.Append(text.data(), kOver - s.size()), std::length_error);
  EXPECT_THROW(s.GetBuffer(kOver), std::length_error);
  EXPECT_EQ(View(s), "0123456789");
  EXPECT_EQ(s.GetBuffer(-1), s.data());  // a negative reservation reserves nothing
}

// Leading blanks and one sign are taken, then digits up to the first other character. Without a
// digit the result is 0, and a value outside int stops at the nearer end: "2147483648" gives
// INT_MAX.
TEST(DStringTest, IntRules) {
  const std::pair<const char*, int> cases[] = {
      {"104", 104},
      {"  -42", -42},
      {"+7", 7},
      {"12abc", 12},
      {"", 0},
      {"abc", 0},
      {"-", 0},
      {" 3 4", 3},
      {"2147483647", INT_MAX},
      {"2147483648", INT_MAX},
      {"99999999999999999999", INT_MAX},
      {"-2147483648", INT_MIN},
      {"-99999999999", INT_MIN},
      {"1.9", 1},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(DString(text).Int(), expected) << text;
}

// Stricter than Int(): the whole text, blanks around it aside, must be a word for true or a number
// other than 0. So "1abc" is false here, though Int() reads "12abc" as 12.
TEST(DStringTest, ToBoolRules) {
  const std::pair<const char*, bool> cases[] = {
      {"true", true}, {"TRUE", true}, {" Yes ", true},  {"on", true},   {"1", true},
      {"-3", true},   {" 12 ", true}, {"false", false}, {"0", false},   {"", false},
      {"no", false},  {"off", false}, {"1abc", false},  {"tru", false}, {"truex", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(DString(text).To<bool>(), expected) << text;
}

TEST(DStringTest, FromWritesDecimalDigits) {
  EXPECT_EQ(View(DString::From(0)), "0");
  EXPECT_EQ(View(DString::From(7520)), "7520");
  // 2^32 - 1 would come out as -1 if it passed through a signed 32-bit int.
  EXPECT_EQ(View(DString::From(4294967295UL)), "4294967295");
}

}  // namespace
