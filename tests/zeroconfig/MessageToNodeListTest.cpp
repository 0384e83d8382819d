/*
 * Holds two decoders of a bus answer, the direct one and the one that goes through a tree, to one
 * set of expectations. Each test is a table of JSON texts with the records, counts or faults they
 * must give, and it runs once per decoder through the test parameter. Answer wraps a node list in
 * the envelope the decoders look for, and the Decode helpers pass it to the decoder under test. A
 * change in behaviour therefore has to be made in both decoders, or one of the two instances
 * fails.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/MessageShapes.h"
#include "support/JsonSuites.h"
#include "support/NodeMatchers.h"
#include "zeroconfig/MessageToNodeList.h"
#include "zeroconfig/MessageToNodeListTree.h"

namespace {

using ORVA::DString;
using ORVA::ZeroConfig::MessageToNodeList;
using ORVA::ZeroConfig::MessageToNodeListTree;
using ORVA::ZeroConfig::ServiceNode;

// An answer with the given node list text under kNodeListPath.
DString Answer(std::string_view node_list) {
  // The text is spliced in unchecked and need not be an array: NodeLists passes an object, null
  // and a string this way. The length is handed over explicitly, so the bytes are not cut at a
  // terminator.
  const std::string text = R"({"ZeroConfig":{"Node":)" + std::string(node_list) + "}}";
  return DString(text.data(), text.size());
}

// One path of the decoder: every test runs on the direct path and on the
// tree path it is held to.
struct DecoderPath {
  // Becomes the last part of the test's name, where GoogleTest accepts only letters, digits and
  // underscores.
  const char* name;
  // Appends the decoded records to the list and returns the size of the whole list, not the number
  // added. Throws on invalid JSON and leaves the list as it was.
  std::int32_t (*decode)(const DString&, std::vector<ServiceNode>&);
};

class MessageToNodeListTest : public ::testing::TestWithParam<DecoderPath> {
 protected:
  // Hands back the decoder's count unchecked and lets its exceptions through, for the tests that
  // start with a filled list or expect a throw.
  std::int32_t Decode(const DString& answer, std::vector<ServiceNode>& list) const {
    return GetParam().decode(answer, list);
  }

  // The records that decoding `answer` appends to an empty list.
  std::vector<ServiceNode> Decode(const DString& answer) const {
    std::vector<ServiceNode> list;
    const std::int32_t count = Decode(answer, list);
    // The two agree here because the list started out empty.
    EXPECT_EQ(count, static_cast<std::int32_t>(list.size()));
    return list;
  }

  // The one record of a node object.
  ServiceNode DecodeOne(std::string_view node) const {
    const std::vector<ServiceNode> list = Decode(Answer("[" + std::string(node) + "]"));
    EXPECT_EQ(list.size(), 1U);
    // EXPECT_EQ does not stop the helper, and ASSERT_EQ cannot be used in a function that returns
    // a value. The default record keeps front() from being called on an empty list.
    return list.empty() ? ServiceNode() : list.front();
  }
};

INSTANTIATE_TEST_SUITE_P(BothPaths, MessageToNodeListTest,
                         ::testing::Values(DecoderPath{"Direct", &MessageToNodeList},
                                           DecoderPath{"Tree", &MessageToNodeListTree}),
                         [](const ::testing::TestParamInfo<DecoderPath>& path) {
                           return std::string(path.param.name);
                         });

TEST_P(MessageToNodeListTest, FieldMappingOfOneFullNode) {
  const struct {
    std::string_view name;
    std::string_view node;
    // Filled by position, and DisplayText comes before HostName: in the pretty-printed case the
    // first "srv" is the display text taken over from the host name. The last field holds the
    // Message member, as plain text or as compact JSON. An element that is no object, such as 42,
    // still yields a record, with every field at its default.
    ServiceNode expected;
  } cases[] = {
      {"strings",
       R"({"ServiceName":"Kelvo 1","ServiceType":"orva,Kelvo","HostName":"ws01.plant",
           "DisplayText":"Line 1 scanner","IPAddress":"10.0.0.17","TCPPort":"104",
           "Message":"ready","IsLocal":"true","IsOnline":"1"})",
       {"Kelvo 1", "orva,Kelvo", "Line 1 scanner", "ws01.plant", "10.0.0.17", true, true, 104,
        "ready"}},
      {"typed values, as the reference service writes them",
       R"({"ServiceName":"Drevo","ServiceType":"orva,Drevo","DisplayText":"Press","HostName":"ws02",
           "IPAddress":"10.0.0.2","TCPPort":4711,"IsLocal":false,"IsOnline":true,
           "Message":{"State":"Ready","Load":12}})",
       {"Drevo", "orva,Drevo", "Press", "ws02", "10.0.0.2", false, true, 4711,
        R"({"State":"Ready","Load":12})"}},
      {"pretty-printed, members in another order",
       "{\r\n  \"IsOnline\" : false,\r\n  \"TCPPort\" : \"8080\",\r\n  \"IPAddress\" : \"::1\",\r\n"
       "  \"HostName\" : \"srv\",\r\n  \"ServiceName\" : \"Quam\",\r\n  \"IsLocal\" : 1\r\n}",
       {"Quam", "", "srv", "srv", "::1", true, false, 8080, ""}},
      {"no members at all", "{}", {}},
      {"not an object", "42", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodeOne(c.node), c.expected);
  }
}

TEST_P(MessageToNodeListTest, DisplayTextFallsBackOnTheHostName) {
  const struct {
    std::string_view node;
    // A missing, null or empty text gives way to the host name. A single blank counts as text and
    // stays, and with no host name either the result is empty.
    std::string_view display_text;
  } cases[] = {
      {R"({"DisplayText":"","HostName":"ws01"})", "ws01"},
      {R"({"HostName":"ws01"})", "ws01"},
      {R"({"DisplayText":null,"HostName":"ws01"})", "ws01"},
      {R"({"DisplayText":"Scanner","HostName":"ws01"})", "Scanner"},
      {R"({"DisplayText":" ","HostName":"ws01"})", " "},
      {R"({"DisplayText":""})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.node);
    const ServiceNode node = DecodeOne(c.node);
    EXPECT_EQ(node.DisplayText, c.display_text);
  }
}

TEST_P(MessageToNodeListTest, TCPPortAsTextOrNumber) {
  const struct {
    std::string_view value;
    // The number is read from the leading digits of the value's text, after blanks and a sign, and
    // reading stops at the first other character. So 104.9 gives 104 and 1E2 gives 1, not 100.
    // Text without leading digits gives 0, and 99999999999 is held at the largest 32-bit value.
    // There is no check against the range of TCP ports: -1 and 1234567890 come through.
    std::int32_t port;
  } cases[] = {
      {R"("104")", 104},
      {"104", 104},
      {R"(" 104 ")", 104},
      {R"("104abc")", 104},
      {R"("abc")", 0},
      {"null", 0},
      {R"("")", 0},
      {"65535", 65535},
      {"-1", -1},
      {"104.9", 104},
      {"1E2", 1},
      {"99999999999", 2147483647},
      {"true", 0},
      {R"({"port":104})", 0},
      {"999999999", 999999999},
      {"1234567890", 1234567890},
      {R"("0123")", 123},
      {R"("+5")", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(DecodeOne(R"({"TCPPort":)" + std::string(c.value) + "}").TCPPort, c.port);
  }
  EXPECT_EQ(DecodeOne("{}").TCPPort, 0);
}

TEST_P(MessageToNodeListTest, FlagsThroughTheProxy) {
  const struct {
    std::string_view value;  // empty: the member is missing
    // A whole number other than zero is true, so "10" and -1 are true and "00" is false.
    // "2147483648" is one more than a signed 32-bit integer holds and must still be true. Unlike
    // the port, a flag does not take the leading digits of a fraction: 1.5 is false, as is an
    // unknown word.
    bool truth;
  } cases[] = {
      {R"("true")", true},   {R"("1")", true},   {"true", true},        {"1", true},
      {R"("yes")", true},    {R"("ON")", true},  {R"("false")", false}, {"false", false},
      {"0", false},          {R"("0")", false},  {R"("")", false},      {"null", false},
      {R"("maybe")", false}, {"", false},        {R"("00")", false},    {R"("10")", true},
      {"-1", true},          {R"(" 1 ")", true}, {"1.5", false},        {R"("2147483648")", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    for (const std::string_view flag : {"IsLocal", "IsOnline"}) {
      const std::string node =
          c.value.empty() ? "{}" : "{\"" + std::string(flag) + "\":" + std::string(c.value) + "}";
      const ServiceNode record = DecodeOne(node);
      EXPECT_EQ(flag == "IsLocal" ? record.IsLocal : record.IsOnline, c.truth) << flag;
      // Just one flag is in the JSON, so the other must keep its default. This catches a decoder
      // that swaps the two or sets both.
      EXPECT_EQ(flag == "IsLocal" ? record.IsOnline : record.IsLocal, false) << flag;
    }
  }
}

TEST_P(MessageToNodeListTest, MessageMember) {
  const struct {
    std::string_view value;  // empty: the member is missing
    std::string_view json;
  } cases[] = {
      {R"({ "State" : "Ready", "Jobs" : [ 1, 2 ], "Sub" : { } })",
       R"({"State":"Ready","Jobs":[1,2],"Sub":{}})"},
      {R"("plain text")", "plain text"},
      {R"(["a",1])", R"(["a",1])"},
      {"7", "7"},
      {"false", "false"},
      {"null", ""},
      {"", ""},
      {"{\"Name\":\"\\u4e2d\\u00e9\", \"Euro\" : \"\x80\"}",
       "{\"Name\":\"\\u4e2d\\u00e9\",\"Euro\":\"\xE2\x82\xAC\"}"},
      {"{\"Name\":\"caf\xE9\",\"Euro\":[\"\x80\"]}",
       "{\"Name\":\"caf\xC3\xA9\",\"Euro\":[\"\xE2\x82\xAC\"]}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string node = c.value.empty() ? "{}" : R"({"Message":)" + std::string(c.value) + "}";
    EXPECT_EQ(DecodeOne(node).JSON, c.json);
  }
}

TEST_P(MessageToNodeListTest, MissingMembersAreEmpty) {
  const ServiceNode node = DecodeOne(R"({"ServiceName":"Silbo","TCPPort":"9"})");
  // DisplayText is empty as well, since there is no host name to fall back on.
  EXPECT_EQ(node, (ServiceNode{"Silbo", "", "", "", "", false, false, 9, ""}));
}

TEST_P(MessageToNodeListTest, NodeLists) {
  const struct {
    std::string_view name;
    DString answer;
    // A lone object counts as a list of one, but null, a string or a missing member gives no
    // records. Inside an array each element gives a record, so [1,{...}] yields an empty one
    // first. The path is followed member by member: a single member whose name is the whole path,
    // point included, does not match.
    std::vector<std::string> host_names;
  } cases[] = {
      {"empty array", Answer("[]"), {}},
      {"single object", Answer(R"({"HostName":"ws01"})"), {"ws01"}},
      {"array of three, in order",
       Answer(R"([{"HostName":"ws01"},{"HostName":"ws02"},{"HostName":"ws03"}])"),
       {"ws01", "ws02", "ws03"}},
      {"elements that are not objects", Answer(R"([1,{"HostName":"ws02"}])"), {"", "ws02"}},
      {"node list null", Answer("null"), {}},
      {"node list a string", Answer(R"("ws01")"), {}},
      {"no Node member", DString(R"({"ZeroConfig":{"Nodes":[{}]}})"), {}},
      {"no ZeroConfig member", DString(R"({"Node":[{}]})"), {}},
      {"ZeroConfig not an object", DString(R"({"ZeroConfig":[{"Node":[{}]}]})"), {}},
      {"a member named with the point",
       DString((std::string("{\"") + ORVA::ZeroConfig::kNodeListPath + "\":[{}]}").c_str()),
       {}},
      {"root an array", DString("[{}]"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> host_names;
    for (const ServiceNode& node : Decode(c.answer)) host_names.push_back(node.HostName);
    EXPECT_EQ(host_names, c.host_names);
  }
}

TEST_P(MessageToNodeListTest, CountsTheEntriesTheCallerHadBefore) {
  const struct {
    std::size_t before;
    std::string_view node_list;
    // The size of the list afterwards: three old entries and two decoded ones give 5, and an empty
    // node list leaves 3.
    std::int32_t count;
  } cases[] = {
      {3, R"([{"HostName":"a"},{"HostName":"b"}])", 5},
      {3, "[]", 3},
      {1, R"({"HostName":"a"})", 2},
      {0, "[]", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.node_list);
    std::vector<ServiceNode> list(c.before);
    for (std::size_t i = 0; i < c.before; ++i) list[i].HostName = "old" + std::to_string(i);
    EXPECT_EQ(Decode(Answer(c.node_list), list), c.count);
    ASSERT_EQ(list.size(), static_cast<std::size_t>(c.count));
    // The old entries must still be in front and in order, since decoding appends.
    for (std::size_t i = 0; i < c.before; ++i)
      EXPECT_EQ(list[i].HostName, "old" + std::to_string(i));
  }
}

TEST_P(MessageToNodeListTest, Windows1252BytesAndEscapesArriveAsUtf8) {
  const struct {
    // Literals are split after a hex escape where a hex digit follows, because C++ would otherwise
    // read \xDF and the e behind it as one escape.
    std::string_view value;  // the inside of the JSON string, Windows-1252
    std::string_view utf8;
  } cases[] = {
      {"caf\xE9", "caf\xC3\xA9"},
      {"caf\\u00e9", "caf\xC3\xA9"},
      {"caf\\u00E9", "caf\xC3\xA9"},
      {"\x80", "\xE2\x82\xAC"},
      {"\\u20ac", "\xE2\x82\xAC"},
      {"\x81", "\xC2\x81"},
      {"\\u4e2d", "?"},  // outside the code page
      {"\\ud83d\\ude00", "?"},
      {"a\\u0000b", "a"},  // text ends at its first NUL
      {"caf\xE9 \\u4e2d \\u00e9\\n", "caf\xC3\xA9 ? \xC3\xA9\n"},
      {"\\u0100\\u20ac\x80\\u0080x", "?\xE2\x82\xAC\xE2\x82\xAC?x"},
      {"\\\"quoted\\\" \\/ \\\\", "\"quoted\" / \\"},
      {"Stra\xDF"
       "e \x93"
       "1\x94",
       "Stra\xC3\x9F"
       "e \xE2\x80\x9C"
       "1\xE2\x80\x9D"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const ServiceNode node = DecodeOne(R"({"HostName":")" + std::string(c.value) +
                                       R"(","ServiceName":")" + std::string(c.value) + "\"}");
    EXPECT_EQ(node.HostName, c.utf8);
    // Filled from HostName by the fallback, so this also shows that the copied text is converted
    // exactly once.
    EXPECT_EQ(node.DisplayText, c.utf8);
    EXPECT_EQ(node.ServiceName, c.utf8);
  }
}

TEST_P(MessageToNodeListTest, InvalidJsonThrowsAndLeavesTheListAsItWas) {
  const struct {
    std::string_view answer;
    // Counted in bytes from the start of the whole answer, envelope included. In the second case
    // byte 42 is the trailing comma and 43 the bracket where a value should begin. An answer that
    // breaks off is reported at its length: 44 in the third case, 1 for the single blank.
    std::size_t offset;
  } cases[] = {
      {"not json", 0},
      {R"({"ZeroConfig":{"Node":[{"HostName":"ws01"},]}})", 43},
      {R"({"ZeroConfig":{"Node":[{"HostName":"ws01"}]})", 44},
      {"{\"ZeroConfig\":{\"Node\":[{\"HostName\":\"ws\x01\"}]}}", 38},
      {" ", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    std::vector<ServiceNode> list(2);
    list[0].HostName = "kept";
    try {
      Decode(DString(c.answer.data(), c.answer.size()), list);
      ADD_FAILURE() << "no exception";
    } catch (const std::exception& error) {
      const std::string what = error.what();
      EXPECT_NE(what.find("at byte " + std::to_string(c.offset)), std::string::npos) << what;
    }
    ASSERT_EQ(list.size(), 2U);
    EXPECT_EQ(list[0].HostName, "kept");
  }
}

TEST_P(MessageToNodeListTest, ANodeListOverTheLimitIsRefusedAndLeavesTheListAsItWas) {
  // 1,000,001 bare elements (2 MB), more than the documented 1,000,000.
  std::string zeros = "[0";
  // One element is there already and the loop adds 1,000,000, which makes one more than the limit.
  // Bare zeros will do because elements that are not objects count as nodes too.
  for (int i = 1; i < 1'000'001; ++i) zeros += ",0";
  zeros += "]";
  std::vector<ServiceNode> list(1);
  list[0].HostName = "kept";
  EXPECT_THROW(Decode(Answer(zeros), list), std::length_error);
  ASSERT_EQ(list.size(), 1U);
  EXPECT_EQ(list[0].HostName, "kept");
}

TEST_P(MessageToNodeListTest, ManyNodes) {
  std::string answer = R"({"ZeroConfig":{"Node":[)";
  for (int i = 0; i < 1000; ++i) {
    if (i != 0) answer += ',';
    answer +=
        R"({"HostName":"ws)" + std::to_string(i) + R"(","TCPPort":)" + std::to_string(i) + "}";
  }
  answer += "]}}";
  std::vector<ServiceNode> list(1);
  EXPECT_EQ(Decode(DString(answer.data(), answer.size()), list), 1001);
  for (int i = 0; i < 1000; ++i) {
    // Index 0 holds the entry that was there before, so node i sits at i + 1.
    EXPECT_EQ(list[static_cast<std::size_t>(i) + 1].HostName, "ws" + std::to_string(i));
    EXPECT_EQ(list[static_cast<std::size_t>(i) + 1].TCPPort, i);
  }
}

// The parser's suites as whole answers: each invalid text throws the fault
// and offset the parser names, before the list is touched; each valid text
// at the parser's limits decodes (to no nodes: none has "ZeroConfig").
TEST_P(MessageToNodeListTest, TheParsersSuitesAsAnswers) {
  for (const auto& c : zeroconfig::testing::InvalidJsonTexts()) {
    // Cut to 40 characters to keep the trace readable however long the text is.
    SCOPED_TRACE(c.json.substr(0, 40));
    std::vector<ServiceNode> list(1);
    try {
      Decode(DString(c.json.data(), c.json.size()), list);
      ADD_FAILURE() << "no exception";
    } catch (const ORVA::Utility::BSTParseError& error) {
      // The fault is compared as a part of the message, the offset exactly. Catching this type
      // alone means that another exception fails the test.
      EXPECT_NE(error.Fault().find(c.fault), std::string::npos) << error.Fault();
      EXPECT_EQ(error.Offset(), c.offset);
    }
    EXPECT_EQ(list.size(), 1U);
  }
  for (const std::string& json : zeroconfig::testing::ValidJsonAtTheParsersLimits()) {
    SCOPED_TRACE(json.substr(0, 40));
    std::vector<ServiceNode> list;
    EXPECT_EQ(Decode(DString(json.data(), json.size()), list), 0);
  }
}

}  // namespace
