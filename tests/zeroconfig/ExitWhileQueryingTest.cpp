// exit() while other threads query: nothing a call uses may be destroyed at
// exit, so the process ends with exit's status, never with an abort (a
// decoder reaching a destroyed parser object aborted it with "pure virtual
// method called"). The threads make every call that reads an answer.
#include <gtest/gtest.h>

#include <string>

#include "protocol/BusProtocol.h"
#include "support/NatsServer.h"
#include "support/Responder.h"
#include "support/ToolProcess.h"

namespace zeroconfig::testing {
namespace {

// An answer large enough that the querying threads spend most of their time
// decoding it.
std::string LargeAnswer() {
  std::string nodes;
  for (int i = 0; i < 500; ++i) {
    nodes += std::string(i == 0 ? "" : ",") + R"({"ServiceName":"Kelvo-)" + std::to_string(i) +
             R"(","ServiceType":"orva,Kelvo","HostName":"ws)" + std::to_string(i) +
             R"(.plant.example","TCPPort":104,"IsOnline":true,"Message":{"State":"Ready"}})";
  }
  return R"({"ZeroConfig":{"Node":[)" + nodes + "]}}";
}

TEST(ExitWhileQueryingTest, ExitWhileSixteenThreadsQueryNeverAborts) {
  const NatsServer server;
  const Responder peer(server.url(), ORVA::ZeroConfig::kQuerySubject,
                       Responder::Answer(LargeAnswer()));
  const Responder types(
      server.url(), ORVA::ZeroConfig::kTypesSubject,
      Responder::Answer(R"({"Types":[{"ServiceType":"orva,Kelvo","Nodes":500}]})"));
  const Responder withdrawals(server.url(), ORVA::ZeroConfig::kWithdrawSubject,
                              Responder::Answer(R"({"Accepted":false,"Reason":"online"})"));
  constexpr int kRuns = 100;
  for (int run = 0; run < kRuns; ++run) {
    const ToolProcess::Result result =
        ToolProcess::Run(ZEROCONFIG_EXIT_WHILE_QUERYING_PATH, {}, {"ORVA_BUS_URL=" + server.url()});
    ASSERT_EQ(result.status, 0) << "run " << run << ": " << result.err;
    ASSERT_EQ(result.err, "") << "run " << run;
  }
}

}  // namespace
}  // namespace zeroconfig::testing
