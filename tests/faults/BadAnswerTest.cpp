// Malformed and odd answers of the service, each through Query against a
// nats-server of the test's own: every one gives a count or the documented
// exception, and the caller's list then holds only whole records (see
// support/NodeMatchers.h): the records it had, followed by one whole record per
// node of a decoded answer; after the exception, the records it had alone.

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Answers.h"
#include "protocol/BusProtocol.h"
#include "protocol/MessageShapes.h"
#include "support/NatsServer.h"
#include "support/NodeMatchers.h"
#include "support/Responder.h"
#include "support/ScopedBusUrl.h"
#include "support/ScopedTimeOut.h"
#include "zeroconfig/ZeroConfig.h"

namespace zeroconfig::testing {
namespace {

using ORVA::ZeroConfig::ZeroConfig;

// One node with every member, and the record it gives.
constexpr char kNode[] =
    R"({"ServiceName":"a","ServiceType":"orva,Kelvo","HostName":"h","DisplayText":"d",)"
    R"("IPAddress":"10.0.0.1","TCPPort":"104","Message":"m","IsLocal":true,"IsOnline":false})";

ServiceNode NodeRecord() {
  ServiceNode node;
  node.ServiceName = "a";
  node.ServiceType = "orva,Kelvo";
  node.HostName = "h";
  node.DisplayText = "d";
  node.IPAddress = "10.0.0.1";
  node.TCPPort = 104;
  node.JSON = "m";
  node.IsLocal = true;
  node.IsOnline = false;
  return node;
}

// The record of kNode with one change.
ServiceNode RecordWith(const std::function<void(ServiceNode&)>& change) {
  ServiceNode node = NodeRecord();
  change(node);
  return node;
}

// An answer holding `node_list` as the value of "Node".
std::string AnswerWith(const std::string& node_list) {
  return R"({"ZeroConfig":{"Node":)" + node_list + "}}";
}

// The answer of kNode alone, with the first `from` in it replaced by `to`.
std::string NodeWith(const std::string& from, const std::string& to) {
  std::string node = kNode;
  node.replace(node.find(from), from.size(), to);
  return AnswerWith("[" + node + "]");
}

const std::string kWhole = AnswerWith(std::string("[") + kNode + "]");

class BadAnswerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = std::make_unique<NatsServer>(); }
  static void TearDownTestSuite() { server_.reset(); }

  // Query answered with `answer`, from a list holding one record already.
  // Gives the count or the exception's message; `nodes` is the list after.
  static std::optional<std::int32_t> QueryAnswered(const std::string& answer,
                                                   std::vector<ServiceNode>& nodes,
                                                   std::string& error) {
    const ScopedBusUrl bus(server_->url());
    const ScopedTimeOut time_out(10000);
    const Responder peer(server_->url(), ORVA::ZeroConfig::kQuerySubject,
                         Responder::Answer(answer));
    nodes = Before();
    try {
      return ZeroConfig::Query("orva,Kelvo", nodes);
    } catch (const std::exception& thrown) {
      error = thrown.what();
      return std::nullopt;
    }
  }

  static std::vector<ServiceNode> Before() { return {MadeNode("kept", 1)}; }

  static inline std::unique_ptr<NatsServer> server_;
};

struct Malformed {
  const char* label;
  std::string answer;
  // The fault is at the first occurrence of this text in the answer; at the
  // answer's end when it is empty.
  std::string fault_at;
};

TEST_F(BadAnswerTest, MalformedAnswersThrowNamingTheOffsetAndLeaveTheList) {
  const std::string two_nodes = AnswerWith(std::string("[") + kNode + "," + kNode + "]");
  const Malformed cases[] = {
      // Truncated.
      // A text that never ends is named where it starts.
      {"ends in a key", R"({"ZeroConfig":{"Node":[{"Service)", R"("Service)"},
      {"ends in a text", R"({"ZeroConfig":{"Node":[{"ServiceName":"a)", R"("a)"},
      {"ends in an escape", R"({"ZeroConfig":{"Node":[{"ServiceName":"a\)", R"("a\)"},
      {"ends after a whole node", two_nodes.substr(0, two_nodes.find("},{") + 2), ""},
      {"ends before the last braces", kWhole.substr(0, kWhole.size() - 2), ""},
      {"an opening brace only", "{", ""},
      {"white space only", " \r\n\t", ""},
      // NUL bytes.
      {"NUL in a text", NodeWith(R"("a")", std::string("\"a\0b\"", 5)), std::string(1, '\0')},
      {"NUL between tokens", NodeWith(R"(,"HostName")", std::string(",\0\"HostName\"", 12)),
       std::string(1, '\0')},
      {"NUL after the answer", kWhole + std::string(1, '\0'), std::string(1, '\0')},
      // Other control bytes must be escaped too.
      {"raw line feed in a text", NodeWith(R"("a")", "\"a\nb\""), "\n"},
      // Invalid escapes.
      {"unknown escape", NodeWith(R"("a")", R"("\x41")"), R"(\x)"},
      {"short \\u escape", NodeWith(R"("a")", R"("\u41")"), R"(\u)"},
      {"\\u escape with a non-hex digit", NodeWith(R"("a")", R"("\u00G1")"), R"(\u)"},
      // Lone surrogates.
      {"lone high surrogate", NodeWith(R"("a")", R"("\ud800")"), R"(\u)"},
      {"lone low surrogate", NodeWith(R"("a")", R"("\udc00x")"), R"(\u)"},
      {"high surrogate before a letter", NodeWith(R"("a")", R"("\ud83d\u0041")"), R"(\u)"},
      // Numbers beyond what the parser holds.
      {"port above 64 bits", NodeWith(R"("104")", "99999999999999999999"), "999"},
      {"port below 64 bits", NodeWith(R"("104")", "-99999999999999999999"), "-999"},
      {"port beyond a double", NodeWith(R"("104")", "1e400"), "1e400"},
      // Not JSON in other ways.
      {"single quotes", NodeWith(R"("a")", "'a'"), "'"},
      {"comma before a brace", AnswerWith(R"([{"ServiceName":"a",}])"), "}"},
      {"missing colon", NodeWith(R"("ServiceName":)", R"("ServiceName" )"), R"("a")"},
      // Trailing garbage.
      {"text after the answer", kWhole + " !", "!"},
      {"a second value", kWhole + R"("more")", R"("more)"},
      // A byte-order mark: in the system's code page the UTF-8 mark is three
      // letters before the answer.
      {"byte-order mark", "\xEF\xBB\xBF" + kWhole, "\xEF"},
  };
  for (const Malformed& malformed : cases) {
    SCOPED_TRACE(malformed.label);
    std::vector<ServiceNode> nodes;
    std::string error;
    const std::optional<std::int32_t> count = QueryAnswered(malformed.answer, nodes, error);
    EXPECT_EQ(count, std::nullopt);
    std::size_t offset = malformed.answer.size();
    if (!malformed.fault_at.empty()) offset = malformed.answer.find(malformed.fault_at);
    EXPECT_NE(error.find("at byte " + std::to_string(offset)), std::string::npos) << error;
    EXPECT_EQ(nodes, Before());
  }
}

struct Odd {
  const char* label;
  std::string answer;
  std::vector<ServiceNode> records;
};

TEST_F(BadAnswerTest, AnswersOfOddShapeGiveWholeRecordsOnly) {
  const ServiceNode node = NodeRecord();
  const ServiceNode none{};
  const auto with = RecordWith;
  const Odd cases[] = {
      // Wrong types at each level: no node list, no records.
      {"answer is an array", std::string("[") + kNode + "]", {}},
      {"answer is a text", R"("ZeroConfig")", {}},
      {"answer is a number", "7094", {}},
      {"answer is null", "null", {}},
      {"ZeroConfig is an array", std::string(R"({"ZeroConfig":[{"Node":[)") + kNode + "]}]}", {}},
      {"ZeroConfig is a text", R"({"ZeroConfig":"Node"})", {}},
      {"Node is a text", AnswerWith(R"("x")"), {}},
      {"Node is a number", AnswerWith("1"), {}},
      {"Node is null", AnswerWith("null"), {}},
      {"Node is true", AnswerWith("true"), {}},
      {"Node list empty", AnswerWith("[]"), {}},
      {"path as one member name",
       std::string("{\"") + ORVA::ZeroConfig::kNodeListPath + "\":[" + kNode + "]}",
       {}},
      // A single node as an object instead of a list of one.
      {"Node is one object", AnswerWith(kNode), {node}},
      // Nodes that are no objects give records of defaults, in order.
      {"nodes of other kinds",
       AnswerWith(std::string("[1,\"x\",null,[") + kNode + "]," + kNode + "]"),
       {none, none, none, none, node}},
      {"node is an empty object", AnswerWith("[{}]"), {none}},
      // Members of other kinds.
      {"texts of other kinds",
       NodeWith(R"("ServiceName":"a","ServiceType":"orva,Kelvo","HostName":"h")",
                R"("ServiceName":42,"ServiceType":true,"HostName":{"a" : [1, 2]})"),
       {with([](ServiceNode& n) {
         n.ServiceName = "42";
         n.ServiceType = "true";
         n.HostName = R"({"a":[1,2]})";
       })}},
      {"display text null falls back on the host name",
       NodeWith(R"("d")", "null"),
       {with([](ServiceNode& n) { n.DisplayText = "h"; })}},
      {"address as an array", NodeWith(R"("10.0.0.1")", "[10, 0]"), {with([](ServiceNode& n) {
         n.IPAddress = "[10,0]";
       })}},
      {"message as an object",
       NodeWith(R"("m")", R"({ "Slots" : [ 1 ] })"),
       {with([](ServiceNode& n) { n.JSON = R"({"Slots":[1]})"; })}},
      {"message as a number", NodeWith(R"("m")", "1.5E3"), {with([](ServiceNode& n) {
         n.JSON = "1.5E3";
       })}},
      {"port true", NodeWith(R"("104")", "true"), {with([](ServiceNode& n) { n.TCPPort = 0; })}},
      {"port in an array", NodeWith(R"("104")", "[104]"), {with([](ServiceNode& n) {
         n.TCPPort = 0;
       })}},
      {"port as a number", NodeWith(R"("104")", "104"), {node}},
      {"port with a fraction", NodeWith(R"("104")", "104.9"), {node}},
      {"port text with letters", NodeWith(R"("104")", R"(" 104abc")"), {node}},
      {"port text negative", NodeWith(R"("104")", R"(" -7")"), {with([](ServiceNode& n) {
         n.TCPPort = -7;
       })}},
      {"port with an exponent", NodeWith(R"("104")", "1e5"), {with([](ServiceNode& n) {
         n.TCPPort = 1;
       })}},
      // Large numbers saturate.
      {"port above 32 bits", NodeWith(R"("104")", "4294967296"), {with([](ServiceNode& n) {
         n.TCPPort = 2147483647;
       })}},
      {"port below 32 bits", NodeWith(R"("104")", "-4294967296"), {with([](ServiceNode& n) {
         n.TCPPort = -2147483647 - 1;
       })}},
      {"port at the top of 64 bits",
       NodeWith(R"("104")", "9223372036854775807"),
       {with([](ServiceNode& n) { n.TCPPort = 2147483647; })}},
      {"port text of many digits",
       NodeWith(R"("104")", R"("99999999999999999999999")"),
       {with([](ServiceNode& n) { n.TCPPort = 2147483647; })}},
      {"flags of other kinds",
       NodeWith(R"("IsLocal":true,"IsOnline":false)", R"("IsLocal":"yes","IsOnline":1)"),
       {with([](ServiceNode& n) { n.IsOnline = true; })}},
      {"flags false in other ways",
       NodeWith(R"("IsLocal":true,"IsOnline":false)", R"("IsLocal":{},"IsOnline":"0")"),
       {with([](ServiceNode& n) { n.IsLocal = false; })}},
      {"flags as text with spaces and case",
       NodeWith(R"("IsLocal":true,"IsOnline":false)", R"("IsLocal":" ON ","IsOnline":"TRUE")"),
       {with([](ServiceNode& n) { n.IsOnline = true; })}},
      // Duplicate keys: the first one counts.
      {"member twice",
       NodeWith(R"("ServiceName":"a")", R"("ServiceName":"a","ServiceName":"b")"),
       {node}},
      {"Node twice",
       std::string(R"({"ZeroConfig":{"Node":[)") + kNode + R"(],"Node":[]}})",
       {node}},
      {"ZeroConfig twice",
       std::string(R"({"ZeroConfig":{"Node":[)") + kNode + R"(]},"ZeroConfig":{}})",
       {node}},
      // Escapes and the code page.
      {"escaped NUL ends the text", NodeWith(R"("a")", R"("a\u0000b")"), {node}},
      {"characters outside the code page",
       NodeWith(R"("a")", R"("\u00e9\u20ac\ud83d\ude00\u4e2d")"),
       {with([](ServiceNode& n) { n.ServiceName = "\xC3\xA9\xE2\x82\xAC??"; })}},
      {"code page bytes", NodeWith(R"("a")", "\"\xE9\x80\x81\""), {with([](ServiceNode& n) {
         n.ServiceName = "\xC3\xA9\xE2\x82\xAC\xC2\x81";
       })}},
      {"escaped byte-order mark", NodeWith(R"("a")", R"("\ufeffa")"), {with([](ServiceNode& n) {
         n.ServiceName = "?a";
       })}},
      {"white space around", " \r\n" + kWhole + "\r\n\t ", {node}},
  };
  for (const Odd& odd : cases) {
    SCOPED_TRACE(odd.label);
    std::vector<ServiceNode> nodes;
    std::string error;
    const std::optional<std::int32_t> count = QueryAnswered(odd.answer, nodes, error);
    std::vector<ServiceNode> expected = Before();
    expected.insert(expected.end(), odd.records.begin(), odd.records.end());
    EXPECT_EQ(count, static_cast<std::int32_t>(expected.size())) << error;
    EXPECT_EQ(nodes, expected);
  }
}

}  // namespace
}  // namespace zeroconfig::testing
