// The command-line tool against a service with a registry: the types it
// lists with their counts, and the withdrawal of a node its announcer left
// behind, on a nats-server with JetStream of the test's own.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/Eventually.h"
#include "support/JetStreamServer.h"
#include "support/TempDirectory.h"
#include "support/ToolProcess.h"

namespace zeroconfig::testing {
namespace {

using namespace std::chrono_literals;

constexpr char kFileNodes[] = R"([
  {"ServiceName": "quam-file", "ServiceType": "orva,Quam", "DisplayText": "Quam",
   "HostName": "srv-quam01", "IPAddress": "10.0.1.20", "TCPPort": 7600, "IsLocal": false,
   "IsOnline": true, "Message": null}
])";

class CliRegistryTest : public ::testing::Test {
 protected:
  CliRegistryTest()
      : service_(ZEROCONFIG_SERVICE_PATH,
                 {"--bus", bus_.url(), "--registry", files_.Write("nodes.json", kFileNodes)}) {
    EXPECT_TRUE(service_.WaitForStderr("serving ZeroConfig.Announce")) << service_.Stderr();
  }

  ToolProcess::Result Run(const std::vector<std::string>& arguments) const {
    return ToolProcess::Run(ZEROCONFIG_CLI_PATH, arguments, {"ORVA_BUS_URL=" + bus_.url()});
  }

  // The line of the parsable query for orva,Quam that names `name`; empty
  // when there is none.
  std::string LineOf(const std::string& name) const {
    const std::string out = Run({"query", "-p", "orva,Quam"}).out;
    const std::size_t start = out.find(name + ";");
    return start == std::string::npos ? "" : out.substr(start, out.find('\n', start) - start);
  }

  JetStreamServer bus_;
  TempDirectory files_;
  ToolProcess service_;
};

// An online node's withdrawal is its announcer's; once the announcer died
// and left its node offline, the operator's withdrawal removes it at once,
// where expiry would wait three TTLs.
TEST_F(CliRegistryTest, WithdrawRemovesAnOfflineNodeAndTypesCountIt) {
  ToolProcess announcer(ZEROCONFIG_CLI_PATH,
                        {"announce", "--ttl", "2", "orva,Quam", "quam-9", "7609"},
                        {"ORVA_BUS_URL=" + bus_.url()});
  ASSERT_TRUE(
      Eventually([&] { return announcer.Stdout().find("announced") != std::string::npos; }, 10s))
      << announcer.Stderr();
  const ToolProcess::Result types = Run({"types"});
  EXPECT_EQ(types.status, 0) << types.err;
  EXPECT_EQ(types.out, "TYPE       NODES\norva,Quam      2\n");
  EXPECT_EQ(types.err, "");

  // Online, the node is its announcer's to withdraw.
  const ToolProcess::Result refused = Run({"withdraw", "orva,Quam", "quam-9"});
  EXPECT_EQ(refused.status, 4);
  EXPECT_NE(refused.err.find("zeroconfig: the service refused to withdraw \"orva,Quam\" "
                             "\"quam-9\": the node is online"),
            std::string::npos)
      << refused.err;
  EXPECT_NE(LineOf("quam-9"), "");

  announcer.Signal(SIGKILL);
  announcer.Wait();
  ASSERT_TRUE(Eventually([&] { return LineOf("quam-9").ends_with(";no;"); }, 10s))
      << LineOf("quam-9");

  const ToolProcess::Result withdrawn = Run({"withdraw", "orva,Quam", "quam-9"});
  EXPECT_EQ(withdrawn.status, 0) << withdrawn.err;
  EXPECT_EQ(withdrawn.out, "withdrew \"orva,Quam\" \"quam-9\"\n");
  EXPECT_EQ(LineOf("quam-9"), "");
  EXPECT_TRUE(service_.WaitForStderr("withdrew \"orva,Quam\" \"quam-9\" by ZC.Client"))
      << service_.Stderr();
  EXPECT_EQ(service_.Stderr().find("(it was not announced)"), std::string::npos)
      << service_.Stderr();
  EXPECT_EQ(Run({"types"}).out, "TYPE       NODES\norva,Quam      1\n");

  // Withdrawn once, the node is no longer there to withdraw.
  const ToolProcess::Result again = Run({"withdraw", "orva,Quam", "quam-9"});
  EXPECT_EQ(again.status, 5) << again.err;
  EXPECT_EQ(again.out, "");
}

// What is no announced node to withdraw: a node of the nodes file is
// refused and stays; a node never announced is reported as none.
TEST_F(CliRegistryTest, WithdrawOfWhatIsNoAnnouncedNodeSaysWhy) {
  const struct {
    const char* name;
    int status;
    std::string err;
  } cases[] = {
      {"quam-file", 4,
       "zeroconfig: the service refused to withdraw \"orva,Quam\" \"quam-file\": the nodes file "
       "holds a node of that type and name"},
      {"no-such", 5, "zeroconfig: the service holds no announced node \"orva,Quam\" \"no-such\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolProcess::Result result = Run({"withdraw", "orva,Quam", c.name});
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
  }
  EXPECT_NE(LineOf("quam-file"), "");
}

}  // namespace
}  // namespace zeroconfig::testing
