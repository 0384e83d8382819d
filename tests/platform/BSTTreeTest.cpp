#include <gtest/gtest.h>

#include <exception>
#include <list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tree/BSTTree.h"
#include "protocol/MessageShapes.h"
#include "support/JsonSuites.h"

namespace {

using ORVA::DString;
using ORVA::Utility::BSTJSON;
using ORVA::Utility::BSTParseError;
using ORVA::Utility::BSTTree;
using ORVA::ZeroConfig::kAnswerMember;
using ORVA::ZeroConfig::kNodeListPath;
namespace detail = ORVA::Utility::detail;

// The view borrows the string's bytes and keeps a NUL inside the text, because the length comes
// from size(). With a temporary, as in View(DString(*proxy)), it is good only until the end of
// that full expression, so it belongs inside the comparison and not in a variable.
std::string_view View(const DString& s) { return {s.data(), s.size()}; }

// The length is passed on because the DString constructor without one stops at the first NUL, and
// a string_view need not be terminated.
BSTTree Parse(std::string_view text) {
  return BSTJSON::FromString(DString(text.data(), text.size()));
}

// Copies each text into a std::string, so the result stays readable after the trees are destroyed;
// the caller below passes a temporary list.
std::vector<std::string> Texts(const std::list<BSTTree>& trees) {
  std::vector<std::string> texts;
  for (const BSTTree& tree : trees) texts.emplace_back(View(tree.Text()));
  return texts;
}

TEST(BSTTreeTest, IntoResolvesMembersInsideMembers) {
  const BSTTree tree = Parse(R"({"ZeroConfig":{"Node":[1,2],"Other":{"x":"y"}},"a.b":"point"})");
  const struct {
    std::string path;
    char separator;
    std::string text;  // Text() of the result; "<missing>" for a missing tree
  } cases[] = {
      {kNodeListPath, 0, "[1,2]"},
      {kNodeListPath, '.', "[1,2]"},
      {"ZeroConfig/Other/x", '/', "y"},
      {kAnswerMember + std::string(".Other.x"), 0, "y"},
      {"ZeroConfig", 0, R"({"Node":[1,2],"Other":{"x":"y"}})"},
      {"", 0, R"({"ZeroConfig":{"Node":[1,2],"Other":{"x":"y"}},"a.b":"point"})"},
      {"a.b", 0, "<missing>"},  // a point separates: no member "a"
      {"a.b", '/', "point"},
      {kNodeListPath + std::string("s"), 0, "<missing>"},
      {kNodeListPath + std::string(".0"), 0, "<missing>"},  // parts name members, not elements
      {kAnswerMember + std::string("."), 0, "<missing>"},   // the member "" of ZeroConfig
      {"Missing.Node", 0, "<missing>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const BSTTree sub = tree.Into(c.path, c.separator);
    EXPECT_EQ(sub.IsMissing() ? std::string("<missing>") : std::string(View(sub.Text())), c.text);
  }
  EXPECT_TRUE(BSTTree().Into("a", 0).IsMissing());
  EXPECT_EQ(View(Parse(R"({"":{"":7}})").Into(".", 0).Text()), "7");
}

// An array gives a tree per element, and a null element still counts though its text is empty: the
// second row yields five trees. Scalars, null and a missing tree give an empty list, so a loop
// over the result needs no check of the kind first.
TEST(BSTTreeTest, ToList) {
  const struct {
    std::string json;
    std::vector<std::string> elements;
  } cases[] = {
      {R"([{"a":1},{"a":2},{"a":3}])", {R"({"a":1})", R"({"a":2})", R"({"a":3})"}},
      {R"(["x",2,true,null,[]])", {"x", "2", "true", "", "[]"}},
      {"[]", {}},
      {R"({"a":1})", {R"({"a":1})"}},  // an object is a list of one
      {"{}", {"{}"}},
      {R"("text")", {}},
      {"104", {}},
      {"true", {}},
      {"null", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(Texts(Parse(c.json).ToList()), c.elements);
  }
  EXPECT_TRUE(BSTTree().ToList().empty());
}

TEST(BSTTreeTest, ToListOfAnArrayUpToOneMillionElements) {
  std::string zeros = "[0";
  // The count starts at 1 because "[0" already holds the first element; 999,999 repetitions make
  // exactly one million.
  for (int i = 1; i < 1'000'000; ++i) zeros += ",0";
  const BSTTree at_limit = Parse(zeros + "]");
  EXPECT_EQ(at_limit.ToList().size(), 1'000'000U);
  // This text has 1,000,001 elements and is parsed outside the EXPECT_THROW: parsing must succeed,
  // and the limit applies to ToList alone.
  const BSTTree over = Parse(zeros + ",0]");
  EXPECT_THROW(over.ToList(), std::length_error);
}

// Strings come back with their escapes resolved, numbers with their digits untouched, and objects
// and arrays as compact JSON. An empty string, a null and a missing member all read as "", so Get
// alone cannot tell them apart.
TEST(BSTTreeTest, GetGivesTheTextOfAMember) {
  const BSTTree tree = Parse(R"({
    "text": "ws01", "empty": "", "escapes": "a\"b\\c\/d\n\t\u0041",
    "int": 104, "negative": -7, "big": 18446744073709551615, "double": 1.5, "exp": 1E2,
    "true": true, "false": false, "null": null,
    "object": { "State" : "Ready", "Load" : [1, 2.5, {"x": null}] },
    "array": [ 1, "two" ], "emptyObject": {}, "nested": {"a": {"b": "c"}},
    "dup": 1, "dup": 2
  })");
  const struct {
    std::string key;
    std::string_view text;
  } cases[] = {
      {"text", "ws01"},
      {"empty", ""},
      {"escapes", "a\"b\\c/d\n\tA"},
      {"int", "104"},
      {"negative", "-7"},
      {"big", "18446744073709551615"},
      {"double", "1.5"},
      {"exp", "1E2"},  // numbers as they stand in the text
      {"true", "true"},
      {"false", "false"},
      {"null", ""},
      {"object", R"({"State":"Ready","Load":[1,2.5,{"x":null}]})"},
      {"array", R"([1,"two"])"},
      {"emptyObject", "{}"},
      {"nested", R"({"a":{"b":"c"}})"},
      {"dup", "1"},  // the first of duplicate keys
      {"missing", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // The three ways of reading a member must agree; the proxy from the brackets becomes a DString
    // when it is passed to View.
    EXPECT_EQ(View(tree.Get(c.key)), c.text);
    EXPECT_EQ(View(tree.Get<DString>(c.key)), c.text);
    EXPECT_EQ(View(tree[c.key.c_str()]), c.text);
  }
}

TEST(BSTTreeTest, ObjectsAndArraysReadAlikeWithAndWithoutWhiteSpace) {
  // A text without white space is read by copying the value's own text, one
  // with white space by writing it anew: both give the same compact text.
  const std::string_view values[] = {
      R"({"a":[1,{}]})",
      R"([[],[[]],{"b":{}}])",
      R"({"s":"x\"y","n":-1.5e3,"t":true})",
      R"([null,false,"\u00e9"])",
      R"({"Jobs":[1,2],"Load":5,"State":"Ready"})",
      "[]",
      "{}",
  };
  for (const std::string_view value : values) {
    SCOPED_TRACE(value);
    std::string spaced;
    for (const char c : value) {
      spaced += c;
      // The loop does not tell strings from structure. A value with a comma, colon or opening
      // bracket inside a string would get blanks there too and no longer match, so keep such
      // characters out of the strings in the table.
      if (c == ',' || c == ':' || c == '[' || c == '{') spaced += " \r\n\t";
    }
    // The member "w" follows so that the end of the value has to be found, not taken from the end
    // of the text.
    const std::string compact_answer = "{\"v\":" + std::string(value) + ",\"w\":0}";
    const std::string spaced_answer = "{ \"v\" : " + spaced + " , \"w\" : 0 }";
    EXPECT_EQ(View(Parse(compact_answer).Get("v")), value);
    EXPECT_EQ(View(Parse(spaced_answer).Get("v")), value);
  }
}

TEST(BSTTreeTest, GetOnTreesThatAreNotObjects) {
  for (const std::string_view json : {"[1,2]", R"("x")", "1", "null", "true"}) {
    EXPECT_TRUE(Parse(json).Get("a").IsEmpty()) << json;
  }
  EXPECT_TRUE(BSTTree().Get("a").IsEmpty());
  EXPECT_TRUE(BSTTree().Text().IsEmpty());
}

// A literal and a string with the same meaning give the same truth, and " Yes " counts despite its
// capital and blanks. Text that is neither a word for true nor a number, such as "ws01", is false,
// as are null and missing members.
TEST(BSTTreeTest, ProxyConvertsToTextAndToTruth) {
  const BSTTree tree = Parse(R"({"s":"true","one":"1","b":true,"yes":" Yes ","f":"false",
                                 "zero":0,"num":5,"text":"ws01","null":null})");
  const struct {
    const char* key;
    bool truth;
  } cases[] = {
      {"s", true},  {"one", true},   {"b", true},     {"yes", true},   {"num", true},
      {"f", false}, {"zero", false}, {"text", false}, {"null", false}, {"missing", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const bool truth = tree[c.key];
    EXPECT_EQ(truth, c.truth);
  }
  const DString text = tree["text"];
  EXPECT_EQ(View(text), "ws01");
  // A null key reads like a member that is not there.
  EXPECT_EQ(View(tree[nullptr]), "");
}

TEST(BSTTreeTest, TreesAreValuesSharingTheirDocument) {
  std::list<BSTTree> nodes;
  BSTTree copy;
  std::optional<BSTTree::Proxy> proxy;
  {
    DString text(R"({"ZeroConfig":{"Node":[{"HostName":"ws01"},{"HostName":"ws02"}]}})");
    const BSTTree root = BSTJSON::FromString(text);
    text = DString("overwritten");
    nodes = root.Into(kNodeListPath, 0).ToList();
    copy = nodes.back();
    proxy.emplace(nodes.front()["HostName"]);
  }  // the root tree and the text are gone
  ASSERT_EQ(nodes.size(), 2U);
  EXPECT_EQ(View(nodes.front().Get("HostName")), "ws01");
  EXPECT_EQ(View(copy.Get("HostName")), "ws02");
  nodes.clear();
  EXPECT_EQ(View(copy.Get("HostName")), "ws02");
  EXPECT_EQ(View(DString(*proxy)), "ws01");
}

TEST(BSTTreeTest, AnswerTextIsWindows1252) {
  // Raw bytes of the code page and \u escapes read back as Windows-1252.
  const BSTTree tree = Parse(
      "{\"raw\":\"caf\xE9\",\"escaped\":\"caf\\u00e9\",\"euro\":\"\\u20ac \x80\","
      "\"lacking\":\"\\u4e2d\\ud83d\\ude00\",\"undefined\":\"\x81\\u0081\","
      "\"message\":{\"Name\":\"\xE9\\u00e9\\u4e2d\x80\"},\"Gr\xF6\xDF"
      "e\":\"key\","
      "\"nul\":\"a\\u0000b\"}");
  const struct {
    std::string key;
    std::string_view text;
  } cases[] = {
      {"raw", "caf\xE9"},
      {"escaped", "caf\xE9"},
      {"euro", "\x80 \x80"},
      {"lacking", "??"},
      {"undefined", "\x81\x81"},
      {"message", "{\"Name\":\"\xE9\\u00e9\\u4e2d\x80\"}"},  // JSON text keeps its escapes
      {"Gr\xF6\xDF"
       "e",
       "key"},  // keys are Windows-1252 too
      {"nul", std::string_view("a\0b", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(View(tree.Get(c.key)), c.text);
  }
  EXPECT_EQ(View(Parse("{\"Z\xE9\":{\"N\":1}}").Into("Z\xE9.N", 0).Text()), "1");
}

TEST(BSTTreeTest, TextMostlyOutsideAscii) {
  // More bytes from 0x80 up than the first conversion pass makes room for.
  std::string value;
  // In UTF-8 the byte 0xE9 takes two bytes and 0x80 takes three, so these 300 bytes become 150 * 2
  // + 150 * 3 = 750, more than twice their number.
  for (int i = 0; i < 300; ++i) value += i % 2 == 0 ? "\xE9" : "\x80";
  const BSTTree tree = Parse("{\"a\":\"" + value + "\",\"\xFC\":[\"" + value + "\"]}");
  EXPECT_EQ(View(tree.Get("a")), value);
  EXPECT_EQ(View(tree.Get("\xFC")), "[\"" + value + "\"]");
}

TEST(BSTTreeTest, InvalidJsonThrowsWithTheFaultAndItsOffset) {
  for (const auto& c : zeroconfig::testing::InvalidJsonTexts()) {
    SCOPED_TRACE(c.json.substr(0, 40));
    // Checks the suite's own claim first: a text the parser accepts has no fault to locate, and
    // the assertion ends the test there.
    ASSERT_FALSE(detail::ParserAccepts(c.json));
    try {
      Parse(c.json);
      // Reached only when Parse returns; without it an accepted text would pass unnoticed.
      ADD_FAILURE() << "no exception";
    } catch (const BSTParseError& error) {
      EXPECT_NE(error.Fault().find(c.fault), std::string::npos) << error.Fault();
      EXPECT_EQ(error.Offset(), c.offset);
      // The message, as a caller catching std::exception sees it.
      const std::exception& base = error;
      EXPECT_EQ(std::string(base.what()), "BSTJSON: not valid JSON: " + error.Fault() +
                                              " at byte " + std::to_string(c.offset));
    }
  }
}

TEST(BSTTreeTest, ValidJsonAtTheParsersLimits) {
  for (const std::string& json : zeroconfig::testing::ValidJsonAtTheParsersLimits()) {
    SCOPED_TRACE(json.substr(0, 40));
    EXPECT_NO_THROW(Parse(json));
    // The locator must find nothing in a text the parser takes, even at the limits, or the two
    // would disagree on what valid JSON is.
    EXPECT_FALSE(detail::LocateJsonFault(json).has_value());
  }
}

}  // namespace
