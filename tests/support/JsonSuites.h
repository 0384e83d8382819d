#pragma once

// Two tables of JSON texts at the edges of the parser's rules, for every
// reader of JSON text in the tests (the tree, both paths of the reply
// decoder): texts it must reject, each with its fault and the offset of the
// faulty byte, and valid texts at its limits.

#include <cstddef>
#include <string>
#include <vector>

namespace zeroconfig::testing {

struct InvalidJson {
  std::string json;
  std::string fault;  // a part of the fault's text
  std::size_t offset;
};

inline std::vector<InvalidJson> InvalidJsonTexts() {
  const std::string deep = std::string(1025, '[') + std::string(1025, ']');
  const std::string deep_with_value = std::string(1024, '[') + "1" + std::string(1024, ']');
  return {
      {"", "no JSON value", 0},
      {"  \r\n", "no JSON value", 4},
      {"{", "ends inside an object", 1},
      {"[1,", "ends where a value was expected", 3},
      {"[1,]", "expected a value, found ']'", 3},
      {R"({"a" 1})", "expected ':'", 5},
      {R"({"a":1,})", "expected a string as object key", 7},
      {R"({"a":1 "b":2})", "expected ',' or '}'", 7},
      {"[1 2]", "expected ',' or ']'", 3},
      {"[1]]", "text after the JSON value", 3},
      {"[1] x", "text after the JSON value", 4},
      {"{1:2}", "expected a string as object key", 1},
      {R"("abc)", "unterminated string", 0},
      {"[\"a\x01\"]", "unescaped control character", 3},
      {std::string("[\"a\0\"]", 6), "unescaped control character", 3},
      {R"(["\x"])", "invalid escape", 2},
      {R"(["\u12G4"])", "invalid \\u escape", 2},
      {R"(["\ud800"])", "unpaired surrogate", 2},
      {R"(["\udc00"])", "unpaired surrogate", 2},
      {R"(["\ud800\u0041"])", "unpaired surrogate", 2},
      {"[tru]", "invalid literal", 1},
      {"nul", "invalid literal", 0},
      {"[01]", "expected ',' or ']'", 2},
      {"[1.]", "invalid number", 1},
      {"[-]", "invalid number", 1},
      {"[1e]", "invalid number", 1},
      {"[.5]", "expected a value", 1},
      {"[+1]", "expected a value", 1},
      {"123456789012345678901234567890", "out of the parser's range", 0},
      {"[1e400]", "out of the parser's range", 1},
      {"[0,-1e400]", "out of the parser's range", 3},
      {"1e309", "out of the parser's range", 0},
      {"1.7976931348623159e308", "out of the parser's range", 0},
      {"-9223372036854775809", "out of the parser's range", 0},
      {"18446744073709551616", "out of the parser's range", 0},
      {"{\"a\":\xE9}", "expected a value, found byte 0xE9", 5},
      {"\xEF\xBB\xBF{}", "expected a value, found byte 0xEF", 0},  // no byte order mark
      {deep, "nesting deeper than the parser's limit of 1024", 1023},
      {deep_with_value, "nesting deeper than the parser's limit of 1024", 1023},
      {"{\"ZeroConfig\":{\"Node\":[{\"HostName\":\"ws01\"},]}}", "expected a value, found ']'", 43},
  };
}

inline std::vector<std::string> ValidJsonAtTheParsersLimits() {
  // 1023 non-empty arrays and objects inside each other, then an empty one.
  const std::string deepest = std::string(1024, '[') + std::string(1024, ']');
  const std::string deepest_with_value = std::string(1023, '[') + "1" + std::string(1023, ']');
  std::string mixed = "[";
  for (int i = 0; i < 511; ++i) mixed += "{\"a\":[";
  mixed += "1, { }, [ ]";
  for (int i = 0; i < 511; ++i) mixed += "]}";
  mixed += "]";
  return {deepest,
          deepest_with_value,
          mixed,
          std::string("18446744073709551615"),
          std::string("-9223372036854775808"),
          std::string("1e308"),
          std::string("1e-400"),
          std::string("1e-99999"),
          std::string("1.7976931348623158e308"),
          std::string("0.0000001e310"),
          std::string("123456789012345678901234567890.5"),
          std::string("99999999999999999999e-2"),
          std::string(R"("\ud83d\ude00")"),
          std::string(" \t\r\n[ ] \t\r\n"),
          std::string("\"\x7F\x80\xFF\""),
          std::string("-0")};
}

}  // namespace zeroconfig::testing
