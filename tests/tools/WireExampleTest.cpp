// The query on the wire as docs/wire.md tells a client in another language:
// its nats.js example sends the library's bytes and headers, in
// Windows-1252, and reads the service's answer, characters outside that
// code page included.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "protocol/BusProtocol.h"
#include "support/JetStreamServer.h"
#include "support/NatsServer.h"
#include "support/Responder.h"
#include "support/ScopedBusUrl.h"
#include "support/ServiceTexts.h"
#include "support/TempDirectory.h"
#include "support/ToolProcess.h"
#include "zeroconfig/ZeroConfig.h"

namespace zeroconfig::testing {
namespace {

using ORVA::ZeroConfig::ServiceNode;
using ORVA::ZeroConfig::ZeroConfig;

constexpr char kNoNodes[] = R"({"ZeroConfig":{"Node":[]}})";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// What the page's example prints for `service_type` against the bus at `url`,
// with the login `user` and `password` when given.
ToolProcess::Result RunExample(const std::string& url, const std::string& service_type,
                               const std::string& user = {}, const std::string& password = {}) {
  std::vector<std::string> environment = {"ORVA_BUS_URL=" + url, "ORVA_BUS_INBOX_PREFIX",
                                          "BUS_USER", "BUS_PASSWORD"};
  if (!user.empty()) {
    environment.push_back("BUS_USER=" + user);
    environment.push_back("BUS_PASSWORD=" + password);
  }
  return ToolProcess::Run(ZEROCONFIG_NODE_PATH, {ZEROCONFIG_WIRE_EXAMPLE, service_type},
                          environment);
}

// The example's request and the library's, taken by a peer, are the same
// bytes with the same headers, whatever the type holds: a character of
// Windows-1252 as its one byte, one outside it as "?", an escape.
TEST(WireExampleTest, SendsTheLibrarysRequest) {
  const NatsServer bus;
  const Responder peer(bus.url(), ORVA::ZeroConfig::kQuerySubject, Responder::Answer(kNoNodes));
  const ScopedBusUrl url(bus.url());
  const std::string types[] = {"orva,Kelvo", "orva,Zürich", "orva,Ω", "orva,😀", "orva,\"q\"\\"};
  std::size_t received = 0;
  for (const std::string& type : types) {
    std::vector<ServiceNode> nodes;
    ZeroConfig::Query(type, nodes);
    const ToolProcess::Result example = RunExample(bus.url(), type);
    EXPECT_EQ(example.status, 0) << example.err;
    received += 2;
    ASSERT_TRUE(peer.WaitForMessages(received, 5000)) << type;
    const std::vector<ReceivedMessage> messages = peer.Received();
    const ReceivedMessage& library = messages[received - 2];
    const ReceivedMessage& page = messages[received - 1];
    EXPECT_EQ(page.payload, library.payload) << type;
    for (const char* header : {"Orva-Source", "Orva-Host"}) {
      EXPECT_EQ(page.Header(header), library.Header(header)) << type << ": " << header;
      EXPECT_TRUE(page.Header(header).has_value()) << type << ": " << header;
    }
  }
}

class WireAnswerTest : public ::testing::Test {
 protected:
  NatsServer bus_;
  TempDirectory files_;
};

// Against examples/nodes.json the example prints what the page shows.
TEST_F(WireAnswerTest, TheExamplePrintsWhatThePageShows) {
  ToolProcess service(ZEROCONFIG_SERVICE_PATH,
                      {"--bus", bus_.url(), std::string(ZEROCONFIG_EXAMPLES_DIR) + "/nodes.json"});
  ASSERT_TRUE(service.WaitForStderr("serving ZeroConfig.7094")) << service.Stderr();
  const ToolProcess::Result example = RunExample(bus_.url(), "orva,Kelvo");
  ASSERT_EQ(example.status, 0) << example.err;
  EXPECT_EQ(example.out, ReadFile(ZEROCONFIG_WIRE_OUTPUT));
}

// A type outside ASCII matches when it is asked for in Windows-1252, and a
// node's character outside that code page comes back as itself; the same
// type asked for in UTF-8 finds nothing, without an error.
TEST_F(WireAnswerTest, WindowsCodePageBothWays) {
  ToolProcess service(
      ZEROCONFIG_SERVICE_PATH,
      {"--bus", bus_.url(), files_.Write("nodes.json", NodesFile("orva,Zürich", {"zürich-Ω"}))});
  ASSERT_TRUE(service.WaitForStderr("serving ZeroConfig.7094")) << service.Stderr();

  const ToolProcess::Result example = RunExample(bus_.url(), "orva,Zürich");
  ASSERT_EQ(example.status, 0) << example.err;
  EXPECT_EQ(example.out, "zürich-Ω  10.0.0.1:7400 true\n");

  const std::string utf8_request = "{\r\n  \"ServiceType\" : \"orva,Zürich\"\r\n}";
  EXPECT_EQ(BusRequest(bus_.url(), ORVA::ZeroConfig::kQuerySubject, utf8_request), kNoNodes);
}

// On a bus with a login the example logs in with the user and password it
// is given apart from the URL.
TEST(WireExampleTest, LogsIn) {
  const NatsServer bus({"--user", "zc", "--pass", "zc-secret"});
  const std::string login_url = "nats://zc:zc-secret@127.0.0.1:" + std::to_string(bus.port());
  TempDirectory files;
  ToolProcess service(
      ZEROCONFIG_SERVICE_PATH,
      {"--bus", login_url, files.Write("nodes.json", NodesFile("orva,Kelvo", {"a"}))});
  ASSERT_TRUE(service.WaitForStderr("serving ZeroConfig.7094")) << service.Stderr();
  const ToolProcess::Result example = RunExample(bus.url(), "orva,Kelvo", "zc", "zc-secret");
  ASSERT_EQ(example.status, 0) << example.err;
  EXPECT_EQ(example.out, "a  10.0.0.1:7400 true\n");
}

}  // namespace
}  // namespace zeroconfig::testing
