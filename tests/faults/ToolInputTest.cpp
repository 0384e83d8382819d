// Hostile input to the tools: nodes files of the reference service that are
// broken in the ways a bus answer can be, and command-line arguments of the
// command-line tool that are wrong. Each gives a message naming the fault,
// and nothing is half done: no nodes from a broken file, no request from a
// broken command line.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Catalog.h"
#include "NodesFile.h"
#include "platform/bus/MessageClient.h"
#include "platform/text/DString.h"
#include "protocol/BusProtocol.h"
#include "support/NatsServer.h"
#include "support/Responder.h"
#include "support/ScopedBusUrl.h"
#include "support/ServiceTexts.h"
#include "support/TempDirectory.h"
#include "support/ToolProcess.h"

namespace zeroconfig::testing {
namespace {

using service::Catalog;
using service::NodesFileError;
using service::ParseNodes;

constexpr char kNode[] =
    R"({"ServiceName": "a", "ServiceType": "orva,Kelvo", "DisplayText": "", "HostName": "h", )"
    R"("IPAddress": "10.0.0.1", "TCPPort": 7400, "IsLocal": true, "IsOnline": false, )"
    R"("Message": null})";

// A nodes file of kNode with the first `from` replaced by `to`.
std::string FileWith(const std::string& from, const std::string& to) {
  std::string node = kNode;
  node.replace(node.find(from), from.size(), to);
  return "[\n  " + node + "\n]\n";
}

TEST(NodesFileInputTest, FaultsOfTheBadAnswerKindAreNamedWithTheirPlace) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const struct {
    const char* label;
    std::string text;
    std::string error;
  } cases[] = {
      {"byte-order mark", "\xEF\xBB\xBF" + FileWith("", ""),
       "nodes.json:1:1: the file starts with a byte-order mark, which JSON text must not have"},
      {"NUL in a text", FileWith(R"("a")", std::string("\"a\0\"", 4)),
       "nodes.json:2:21: invalid JSON: unescaped control character in a string"},
      {"line break in a text", FileWith(R"("h")", "\"h\n\""),
       "nodes.json:2:86: invalid JSON: unescaped control character in a string"},
      {"NUL after the array", FileWith("", "") + std::string(1, '\0'),
       "nodes.json:4:1: invalid JSON: text after the JSON value"},
      {"invalid escape", FileWith(R"("a")", R"("\x")"),
       "nodes.json:2:20: invalid JSON: invalid escape in a string"},
      {"lone surrogate", FileWith(R"("a")", R"("\ud800")"),
       "nodes.json:2:20: invalid JSON: unpaired surrogate in a \\u escape"},
      {"port above 64 bits", FileWith("7400", "99999999999999999999"),
       "nodes.json:2:125: node 1: \"TCPPort\" must be an integer from 0 to 65535"},
      {"port beyond a double", FileWith("7400", "1e400"),
       "nodes.json:2:125: node 1: \"TCPPort\" must be an integer from 0 to 65535"},
      // The message starts at column 178; its 1025th level is refused.
      {"message nested 100000 deep", FileWith("null", deep),
       "nodes.json:2:1201: node 1: \"Message\" is not valid JSON: nesting deeper than the "
       "parser's limit of 1024 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      ParseNodes(c.text, "nodes.json");
      ADD_FAILURE() << "accepted";
    } catch (const NodesFileError& error) {
      EXPECT_EQ(error.what(), c.error);
    }
  }
}

TEST(NodesFileInputTest, ABrokenFileLeavesTheServedNodesWhole) {
  const TempDirectory files;
  const std::string path = files.Write("nodes.json", NodesFile("orva,Kelvo", {"a", "b"}));
  Catalog catalog(path);
  const auto served = catalog.Nodes();
  ASSERT_EQ(served->size(), 2u);

  // The first node is good, the second not: none of it may be served.
  files.Write("nodes.json", "[\n  " + std::string(kNode) + ",\n  {\"ServiceName\": 1}\n]\n");
  try {
    catalog.Reload();
    ADD_FAILURE() << "reloaded a broken file";
  } catch (const NodesFileError& error) {
    EXPECT_EQ(error.what(), path + ":3:19: node 2: \"ServiceName\" must be a string");
  }
  EXPECT_EQ(catalog.Nodes(), served);
  ASSERT_EQ(catalog.Nodes()->size(), 2u);
  EXPECT_EQ((*catalog.Nodes())[1].ServiceName, "b");
}

TEST(CliInputTest, ArgumentErrorsAreNamedAndSendNothing) {
  const NatsServer bus;
  const Responder peer(bus.url(), std::string(ORVA::ZeroConfig::BUSID_ZeroConfig) + ".>",
                       Responder::Answer(""));
  const struct {
    const char* label;
    std::vector<std::string> arguments;
    std::string error;
  } cases[] = {
      {"time-out beyond every integer",
       {"query", "--timeout", "99999999999999999999", "x"},
       "--timeout: Value 99999999999999999999 not in range 1 to 3600000"},
      {"negative time-out",
       {"query", "--timeout", "-5", "x"},
       "--timeout: Value -5 not in range 1 to 3600000"},
      {"time-out above an hour",
       {"query", "--timeout", "3600001", "x"},
       "--timeout: Value 3600001 not in range 1 to 3600000"},
      {"time-out with a unit", {"query", "--timeout", "300ms", "x"}, "--timeout: Value 300ms"},
      {"time-out without its value", {"query", "x", "--timeout"}, "--timeout"},
      {"unknown option",
       {"query", "--colour", "x"},
       "The following argument was not expected: --colour"},
      {"argument to confirm", {"confirm", "now"}, "The following argument was not expected: now"},
      {"option of another command",
       {"types", "--local"},
       "The following argument was not expected: --local"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const ToolProcess::Result result =
        ToolProcess::Run(ZEROCONFIG_CLI_PATH, c.arguments, {"ORVA_BUS_URL=" + bus.url()});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("zeroconfig: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
  }

  // A message of our own after all of them: once it is in, anything the
  // tool had sent before would be in too.
  const ScopedBusUrl url(bus.url());
  ORVA::ServiceBus::Controller::FixedMessageClient client(53053, 1);
  client.SetSourceID("test.sentinel");
  ASSERT_TRUE(client.Send("ZeroConfig", 1, ORVA::DString("{}"), 5000));
  ASSERT_TRUE(peer.WaitForMessages(1, 5000));
  const std::vector<ReceivedMessage> received = peer.Received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].subject, std::string(ORVA::ZeroConfig::BUSID_ZeroConfig) + ".1");
}

}  // namespace
}  // namespace zeroconfig::testing
