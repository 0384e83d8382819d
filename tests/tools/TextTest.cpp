#include <gtest/gtest.h>

#include <sstream>

#include "Table.h"
#include "Text.h"

namespace zeroconfig {
namespace {

TEST(TextTest, MeasuresUtf8Sequences) {
  const struct {
    std::string text;
    std::size_t length;
  } cases[] = {
      {"A", 1},
      {"\xC3\xBC", 2},
      {"\xE2\x82\xAC", 3},
      {"\xF0\x9F\x98\x80", 4},
      {"\x80", 0},              // continuation byte alone
      {"\xC0\xAF", 0},          // overlong '/'
      {"\xE0\x80\xAF", 0},      // overlong '/'
      {"\xED\xA0\x80", 0},      // surrogate
      {"\xF4\x90\x80\x80", 0},  // past U+10FFFF
      {"\xE2\x82", 0},          // cut off
      {"\xE2(\xAC", 0},         // interrupted
  };
  for (const auto& sequence : cases) {
    EXPECT_EQ(tools::Utf8SequenceLength(sequence.text, 0), sequence.length) << sequence.text;
  }
}

TEST(TextTest, PrintableReplacesControlsAndBrokenBytes) {
  const struct {
    std::string text;
    std::string printable;
  } cases[] = {
      {"orva,Kelvo", "orva,Kelvo"},
      {"z\xC3\xBCrich \xE6\x9D\xB1", "z\xC3\xBCrich \xE6\x9D\xB1"},
      {"\x1B[2Jred", "?[2Jred"},
      {"a\tb\nc\x7F", "a?b?c?"},
      {"\xC2\x9B"
       "31m",
       "?31m"},                  // C1 control sequence introducer
      {"\xC2\xA0", "\xC2\xA0"},  // no-break space is printable
      {"\xFF\xE2\x82", "???"},
  };
  for (const auto& text : cases) EXPECT_EQ(tools::Printable(text.text), text.printable);
  EXPECT_EQ(tools::DisplayWidth("z\xC3\xBCrich \xE6\x9D\xB1"), 8u);
}

TEST(TableTest, AlignsColumnsByCharacters) {
  std::ostringstream out;
  cli::PrintTable(out, {{"NAME"}, {"PORT", true}, {"HOST"}},
                  {{"kelvo-main", "7400", "z\xC3\xBCrich"}, {"b", "80", "\x1B[2J"}});
  EXPECT_EQ(out.str(),
            "NAME        PORT  HOST\n"
            "kelvo-main  7400  z\xC3\xBCrich\n"
            "b             80  ?[2J\n");
}

}  // namespace
}  // namespace zeroconfig
