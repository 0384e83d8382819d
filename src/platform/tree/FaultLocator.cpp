// The fault locator: a grammar walk that names the first fault and its byte offset.
#include "platform/tree/FaultLocator.h"

#include <utility>

#include "platform/text/Windows1252.h"
#include "platform/tree/JsonText.h"
#include "platform/tree/SimdjsonKernel.h"

namespace ORVA::Utility::detail {

namespace {

using JsonText::IsDigit;
using JsonText::IsSpace;
using JsonText::kMaxDepth;

// "'x'" for a printable ASCII byte, else "byte 0xNN".
std::string Describe(char c) {
  // The unsigned value keeps bytes from 0x80 up from turning negative, which would break both the
  // range test and the table index. Byte 0xE9 gives the digits at 14 and 9, "byte 0xE9". A space
  // is also shown in hex, as it would be hard to see between quotes.
  const auto u = static_cast<unsigned char>(c);
  if (u > 0x20 && u < 0x7F) return std::string("'") + c + "'";
  static constexpr char kHex[] = "0123456789ABCDEF";
  return std::string("byte 0x") + kHex[u >> 4] + kHex[u & 0xF];
}

// A state machine over single bytes: `expect` says what may come next, and m_stack holds the open
// brackets in place of recursion. Position and stack carry over from step to step, so one object
// serves for one Run.
class Locator {
 public:
  explicit Locator(std::string_view text) : m_text(text) {}

  std::optional<JsonFault> Run() {
    // After a comma the state is kKey or kValue, neither of which admits a closing bracket. That
    // is how a trailing comma is found: [1,] fails at offset 3 with "expected a value, found ']'".
    enum class Expect { kValue, kValueOrEnd, kKey, kKeyOrEnd, kColon, kCommaOrEnd, kNothing };
    Expect expect = Expect::kValue;
    const std::size_t n = m_text.size();
    for (;;) {
      while (m_pos < n && IsSpace(m_text[m_pos])) ++m_pos;
      // Worked out afresh in each round, because the rounds before may have opened or closed a
      // level. It selects both the bracket that may close the level and the wording of the fault.
      const bool in_object = !m_stack.empty() && m_stack.back() == '{';
      if (m_pos == n) {
        switch (expect) {
          case Expect::kNothing:
            return std::nullopt;
          case Expect::kValue:
            // An empty stack in this state means that nothing but white space has been seen, as
            // the state after a complete top-level value is kNothing.
            if (m_stack.empty()) return Fault("no JSON value in the text", n);
            return Fault("the text ends where a value was expected", n);
          case Expect::kColon:
            return Fault("the text ends where ':' was expected", n);
          case Expect::kKey:
          case Expect::kKeyOrEnd:
            return Fault("the text ends inside an object", n);
          default:
            return Fault(
                in_object ? "the text ends inside an object" : "the text ends inside an array", n);
        }
      }
      const char c = m_text[m_pos];
      switch (expect) {
        case Expect::kNothing:
          // White space has been skipped by now, so trailing blanks are accepted and the offset is
          // that of the first other byte: 2 for the text "1 2".
          return Fault("text after the JSON value", m_pos);
        case Expect::kColon:
          if (c != ':')
            return Fault("expected ':' after an object key, found " + Describe(c), m_pos);
          ++m_pos;
          expect = Expect::kValue;
          continue;
        case Expect::kCommaOrEnd:
          if (c == ',') {
            ++m_pos;
            expect = in_object ? Expect::kKey : Expect::kValue;
            continue;
          }
          // The bracket must fit the innermost open level. In [1} the '}' is not accepted and
          // becomes the fault at offset 2.
          if (c == (in_object ? '}' : ']')) {
            ++m_pos;
            // There is a level to pop here, since kCommaOrEnd is entered only while the stack is
            // not empty.
            m_stack.pop_back();
            expect = m_stack.empty() ? Expect::kNothing : Expect::kCommaOrEnd;
            continue;
          }
          return Fault(in_object
                           ? "expected ',' or '}' after an object member, found " + Describe(c)
                           : "expected ',' or ']' after an array element, found " + Describe(c),
                       m_pos);
        case Expect::kKeyOrEnd:
          if (c == '}') {
            ++m_pos;
            m_stack.pop_back();
            expect = m_stack.empty() ? Expect::kNothing : Expect::kCommaOrEnd;
            continue;
          }
          [[fallthrough]];
        case Expect::kKey:
          if (c != '"') {
            return Fault("expected a string as object key, found " + Describe(c), m_pos);
          }
          // On success String leaves m_pos just after the closing quote, so the next round looks
          // for the colon from there.
          if (auto fault = String()) return fault;
          expect = Expect::kColon;
          continue;
        case Expect::kValueOrEnd:
          if (c == ']') {
            ++m_pos;
            m_stack.pop_back();
            expect = m_stack.empty() ? Expect::kNothing : Expect::kCommaOrEnd;
            continue;
          }
          [[fallthrough]];
        case Expect::kValue:
          if (c == '{' || c == '[') {
            // An empty array or object is a value of its own to the parser:
            // only the non-empty ones count towards its depth limit, and
            // their nesting stays below it.
            std::size_t next = m_pos + 1;
            while (next < n && IsSpace(m_text[next])) ++next;
            // If the text ends after the opening bracket, this test fails and the level is pushed.
            // The next round then reports that the text ends inside it.
            if (next < n && m_text[next] == (c == '{' ? '}' : ']')) {
              m_pos = next + 1;
              expect = m_stack.empty() ? Expect::kNothing : Expect::kCommaOrEnd;
              continue;
            }
            // Tested before the push, so the fault points at the bracket that would open the level
            // too many.
            if (m_stack.size() + 1 >= kMaxDepth) {
              return Fault("nesting deeper than the parser's limit of " +
                               std::to_string(kMaxDepth) + " levels",
                           m_pos);
            }
            m_stack.push_back(c);
            ++m_pos;
            expect = c == '{' ? Expect::kKeyOrEnd : Expect::kValueOrEnd;
            continue;
          }
          if (auto fault = Scalar(c)) return fault;
          expect = m_stack.empty() ? Expect::kNothing : Expect::kCommaOrEnd;
          continue;
      }
    }
  }

 private:
  static std::optional<JsonFault> Fault(std::string fault, std::size_t offset) {
    return JsonFault{std::move(fault), offset};
  }

  // Expects m_pos on `c` and picks the rule by that first byte alone. On success m_pos is just
  // past the value; what follows is left to Run, so "truex" passes here and then fails at offset 4
  // as text after the value.
  std::optional<JsonFault> Scalar(char c) {
    if (c == '"') return String();
    if (c == '-' || IsDigit(c)) return Number();
    for (const std::string_view literal : {"true", "false", "null"}) {
      if (c == literal.front()) {
        // substr stops at the end of the text, so a cut-off word such as "tru" compares unequal
        // without a read past the end.
        if (m_text.substr(m_pos, literal.size()) != literal) {
          return Fault("invalid literal (expected " + std::string(literal) + ")", m_pos);
        }
        m_pos += literal.size();
        return std::nullopt;
      }
    }
    return Fault("expected a value, found " + Describe(c), m_pos);
  }

  // A string from its opening quote at m_pos.
  std::optional<JsonFault> String() {
    // The opening quote's position is kept because an unterminated string is reported there, while
    // the other string faults are reported where they occur.
    const std::size_t start = m_pos++;
    const std::size_t n = m_text.size();
    for (;;) {
      if (m_pos >= n) return Fault("unterminated string", start);
      // Unsigned, since accented letters in Windows-1252 lie above 0x7F and could otherwise be
      // negative and be taken for control characters below.
      const auto c = static_cast<unsigned char>(m_text[m_pos]);
      if (c == '"') {
        ++m_pos;
        return std::nullopt;
      }
      if (c < 0x20) return Fault("unescaped control character in a string", m_pos);
      if (c != '\\') {
        ++m_pos;
        continue;
      }
      // The check measures the whole escape, so that stepping over \" does not mistake its quote
      // for the end of the string, and a surrogate pair is passed in one step.
      const JsonText::Escape escape = JsonText::CheckEscape(m_text, m_pos);
      switch (escape.fault) {
        case JsonText::EscapeFault::kNone:
          m_pos += escape.length;
          continue;
        case JsonText::EscapeFault::kEnd:
          return Fault("unterminated string", start);
        case JsonText::EscapeFault::kInvalid:
          return Fault("invalid escape in a string", m_pos);
        case JsonText::EscapeFault::kInvalidUnicode:
          return Fault("invalid \\u escape in a string", m_pos);
        case JsonText::EscapeFault::kUnpairedSurrogate:
          return Fault("unpaired surrogate in a \\u escape", m_pos);
      }
    }
  }

  // A number from m_pos: the grammar of RFC 8259, then the parser's range.
  std::optional<JsonFault> Number() {
    const std::size_t start = m_pos;
    const JsonText::Number number = JsonText::ScanNumber(m_text, start);
    // The position moves even when the number is faulty, which is why the faults use `start`. A
    // leading zero ends the number: in "01" the scan stops after the 0, and Run reports the 1.
    m_pos = number.end;
    switch (number.fault) {
      case JsonText::NumberFault::kNone:
        return std::nullopt;
      case JsonText::NumberFault::kNoDigits:
        return Fault("invalid number", start);
      case JsonText::NumberFault::kNoFractionDigits:
        return Fault("invalid number (no digits after the point)", start);
      case JsonText::NumberFault::kNoExponentDigits:
        return Fault("invalid number (no digits in the exponent)", start);
      case JsonText::NumberFault::kOutOfRange:
        return Fault("number out of the parser's range", start);
    }
    return std::nullopt;
  }

  // A view only: the text must outlive the Locator.
  std::string_view m_text;
  std::size_t m_pos = 0;
  std::string m_stack;  // '{' or '[' per open level
};

}  // namespace

std::optional<JsonFault> LocateJsonFault(std::string_view text) { return Locator(text).Run(); }

bool ParserAccepts(std::string_view text) {
  std::string utf8;
  // The parser reads UTF-8, so the text is converted first, whereas the locator works on the
  // Windows-1252 bytes themselves.
  Windows1252::AppendUtf8(utf8, text.data(), text.size());
  return SimdjsonKernel::DomParserAccepts(utf8);
}

}  // namespace ORVA::Utility::detail
