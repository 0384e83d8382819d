#include <gtest/gtest.h>

#include <sstream>

#include "NodeOutput.h"
#include "Table.h"
#include "Text.h"
#include "platform/text/Windows1252.h"
#include "protocol/Utf8.h"

namespace zeroconfig {
namespace {

// The tools decode UTF-8 with a decoder of their own (the command-line tool
// sees only the library's public headers), counting as the library's does;
// these are the cases their text depends on: a sequence's code point and
// length, or -1 and the length of the ill-formed part that one '?' stands for.
TEST(TextTest, DecodesUtf8SequencesAsTheLibraryDoes) {
  const struct {
    std::string text;
    long code_point;
    std::size_t length;
  } cases[] = {
      {"A", 'A', 1},
      {"\xC3\xBC", 0xFC, 2},
      {"\xE2\x82\xAC", 0x20AC, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\x80", -1, 1},              // continuation byte alone
      {"\xC0\xAF", -1, 1},          // overlong '/'
      {"\xE0\x80\xAF", -1, 1},      // overlong '/'
      {"\xED\xA0\x80", -1, 1},      // surrogate
      {"\xF4\x90\x80\x80", -1, 1},  // past U+10FFFF
      {"\xE2\x82", -1, 2},          // cut off
      {"\xE2(\xAC", -1, 1},         // interrupted
      {"\xF5\x80", -1, 1},          // no lead byte at all
      {"\xF0\x9F\x98", -1, 3},      // four-byte sequence cut off
      {"\xED\x9F\xBF", 0xD7FF, 3},  // just below the surrogates
  };
  for (const auto& sequence : cases) {
    const char* const end = sequence.text.data() + sequence.text.size();
    const char* p = sequence.text.data();
    EXPECT_EQ(ORVA::ZeroConfig::DecodeUtf8(p, end), sequence.code_point) << sequence.text;
    EXPECT_EQ(static_cast<std::size_t>(p - sequence.text.data()), sequence.length) << sequence.text;
    const char* q = sequence.text.data();
    EXPECT_EQ(ORVA::Utility::Windows1252::DecodeUtf8(q, end), sequence.code_point) << sequence.text;
    EXPECT_EQ(q, p) << sequence.text;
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
      {"\xFF\xE2\x82", "??"},    // a stray byte, a cut-off sequence
  };
  for (const auto& text : cases) EXPECT_EQ(tools::Printable(text.text), text.printable);
  EXPECT_EQ(tools::DisplayWidth("z\xC3\xBCrich \xE6\x9D\xB1"), 8u);
}

TEST(TextTest, PrintableCutsLongTextAtACharacter) {
  const struct {
    std::string text;
    std::size_t max_length;
    std::string printable;
  } cases[] = {
      {"orva,Kelvo", 10, "orva,Kelvo"},
      {"orva,Kelvo", 4, "orva...(10 bytes)"},
      // The cut never splits a character.
      {"ab\xC3\xBC", 3, "ab...(4 bytes)"},
      {"\x1B\x1B\x1B", 2, "??...(3 bytes)"},
      {std::string(512 * 1024, 'x'), 8, "xxxxxxxx...(524288 bytes)"},
  };
  for (const auto& text : cases) {
    EXPECT_EQ(tools::Printable(text.text, text.max_length), text.printable);
  }
}

// A parsable field never holds a separator, a line break or a control
// character unescaped, and reads back by the rule the help states.
TEST(ParsableTest, EscapesSeparatorsAndControls) {
  const struct {
    std::string text;
    std::string field;
  } cases[] = {
      {"plain text", "plain text"},
      {"Zürich", "Zürich"},
      {"a;b", "a\\;b"},
      {"back\\slash", "back\\\\slash"},
      {"two\nlines", "two\\010lines"},
      {"tab\tand\x7f", "tab\\009and\\127"},
      {"next\xC2\x85line", "next\\194\\133line"},  // C1 control NEL
      {"broken\xFF", "broken\\255"},
      {"cut\xE2\x82", "cut\\226\\130"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cli::ParsableField(c.text), c.field) << c.text;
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
