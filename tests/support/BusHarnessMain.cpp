// A bus and a ZeroConfig peer around a test program written in another
// language (the C and the .NET tests):
//
//   zeroconfig_bus_harness [--service SERVICE] PROGRAM [ARGUMENT...]
//
// starts a nats-server of its own on a free loopback port and a peer on it,
// runs PROGRAM (a path; PATH is not searched) with ORVA_BUS_URL set to that
// server and ZEROCONFIG_TEST_NO_BUS set to a loopback URL where no server
// listens, and exits with PROGRAM's exit status once the program has ended,
// after passing on its output. A second server refuses: on
// ZEROCONFIG_TEST_REFUSING_BUS its one user may publish but subscribe only
// under the inboxes of the prefix guest, so a query there is refused its inbox and a watch
// its subscriptions; ZEROCONFIG_TEST_WRONG_LOGIN names that user with a
// wrong password. With --service, a third server (with JetStream) runs the
// reference service SERVICE (a path) with its registry, at
// ZEROCONFIG_TEST_SERVICE_BUS, for what only a real service answers:
// announcements, withdrawals and the list of types.
//
// The peer answers each query by the service type it asks for:
//   "silent"          no answer at all
//   "empty"           an empty answer
//   "invalid"         {"ZeroConfig":{"Node":[}]}} (not JSON: a value
//                     expected at byte 23)
//   "single"          one node as a single object instead of an array
//   "refused"         the refusal of an answer of 40 nodes in 9013 bytes
//                     on a bus that takes 4096
//   "nodes:FLAGS..."  one node per L (local) or R (remote) among the FLAGS,
//                     up to the first other character; node i is named
//                     "<service type>#<i>", has host "h<i>", no display
//                     text and the port 100 + i
//   "confirms"        one node whose TCPPort counts the confirm commands
//                     received so far and whose JSON is the last one's
//                     payload, its bytes in hexadecimal
//   anything else     one node named after the service type as it arrived
//                     (so in Windows-1252) whose JSON is the request's
//                     payload as received, its bytes in hexadecimal
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/BusProtocol.h"
#include "support/JetStreamServer.h"
#include "support/NatsServer.h"
#include "support/Responder.h"
#include "support/Subjects.h"
#include "support/ToolProcess.h"

namespace {

using zeroconfig::testing::Inbox;
using zeroconfig::testing::JetStreamServer;
using zeroconfig::testing::NatsServer;
using zeroconfig::testing::ReceivedMessage;
using zeroconfig::testing::Responder;
using zeroconfig::testing::ToolProcess;
using zeroconfig::testing::UnusedLoopbackPort;

// The longest a test program may run: its silent-peer cases and 16 threads
// take a few seconds.
constexpr int kProgramTimeOutMs = 240000;

const std::string kRefusingBus = R"(authorization {
  users: [{user: guest, password: guest-secret,
           permissions: {publish: [">"], subscribe: [")" +
                                 Inbox("guest.>") + R"("]}}]
})";

std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    hex += kDigits[u >> 4];
    hex += kDigits[u & 0xF];
  }
  return hex;
}

// The service type a query request asks for, as it travels.
std::string RequestedType(const ReceivedMessage& request) {
  const std::string& text = request.payload;
  const std::size_t begin = text.find(": \"") + 3;
  return text.substr(begin, text.rfind('"') - begin);
}

// A node; `name` is JSON string content as it stands (a requested service
// type comes escaped already).
std::string NodeOf(const std::string& name, const std::string& host, bool local, int port,
                   const std::string& json) {
  return "{\"ServiceName\":\"" + name + "\",\"ServiceType\":\"orva,Kelvo\",\"HostName\":\"" + host +
         "\",\"DisplayText\":\"\",\"IPAddress\":\"10.0.0.1\",\"TCPPort\":\"" +
         std::to_string(port) + "\",\"Message\":\"" + json +
         "\",\"IsLocal\":" + (local ? "true" : "false") + ",\"IsOnline\":true}";
}

std::string AnswerOf(const std::vector<std::string>& nodes) {
  std::string answer = "{\"ZeroConfig\":{\"Node\":[";
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (i != 0) answer += ',';
    answer += nodes[i];
  }
  return answer + "]}}";
}

// The payloads of the confirm commands received so far.
using Confirms = std::vector<std::string>;

std::optional<std::string> Answer(const ReceivedMessage& request, Confirms& confirms) {
  if (request.subject == ORVA::ZeroConfig::kConfirmSubject) {
    confirms.push_back(request.payload);
    return std::nullopt;
  }
  const std::string type = RequestedType(request);
  if (type == "silent") return std::nullopt;
  if (type == "empty") return std::string();
  if (type == "invalid") return std::string("{\"ZeroConfig\":{\"Node\":[}]}}");
  if (type == "refused") {
    return std::string(R"({"Refused":"AnswerTooLarge","Nodes":40,"Bytes":9013,"MaxPayload":4096})");
  }
  if (type == "single") {
    return "{\"ZeroConfig\":{\"Node\":" + NodeOf("single", "h0", true, 104, "") + "}}";
  }
  if (type.starts_with("nodes:")) {
    std::vector<std::string> nodes;
    for (std::size_t i = 6; i < type.size() && (type[i] == 'L' || type[i] == 'R'); ++i) {
      const int n = static_cast<int>(nodes.size());
      const std::string number = std::to_string(n);
      nodes.push_back(NodeOf(type + '#' + number, 'h' + number, type[i] == 'L', 100 + n, ""));
    }
    return AnswerOf(nodes);
  }
  if (type == "confirms") {
    const std::string last = confirms.empty() ? "" : Hex(confirms.back());
    return AnswerOf({NodeOf("confirms", "h0", true, static_cast<int>(confirms.size()), last)});
  }
  return AnswerOf({NodeOf(type, "h0", true, 104, Hex(request.payload))});
}

}  // namespace

int main(int argc, char** argv) {
  const bool with_service = argc > 1 && std::string_view(argv[1]) == "--service";
  const int program_at = with_service ? 3 : 1;
  if (argc <= program_at) {
    std::fputs("usage: zeroconfig_bus_harness [--service SERVICE] PROGRAM [ARGUMENT...]\n", stderr);
    return 2;
  }
  try {
    const NatsServer server;
    const NatsServer refusing({}, kRefusingBus);
    const std::string refusing_at = "@127.0.0.1:" + std::to_string(refusing.port());
    // One subscription for both messages, so that a confirm command sent
    // before a query is handled before it. Handlers run one at a time.
    Confirms confirms;
    const Responder peer(server.url(), std::string(ORVA::ZeroConfig::BUSID_ZeroConfig) + ".*",
                         [&confirms](const ReceivedMessage& m) { return Answer(m, confirms); });
    std::vector<std::string> environment = {
        "ORVA_BUS_URL=" + server.url(),
        "ZEROCONFIG_TEST_NO_BUS=nats://127.0.0.1:" + std::to_string(UnusedLoopbackPort()),
        "ZEROCONFIG_TEST_REFUSING_BUS=nats://guest:guest-secret" + refusing_at,
        "ZEROCONFIG_TEST_WRONG_LOGIN=nats://guest:wrong-secret" + refusing_at};
    std::optional<JetStreamServer> service_bus;
    std::optional<ToolProcess> service;
    if (with_service) {
      service_bus.emplace();
      service.emplace(argv[2], std::vector<std::string>{"--bus", service_bus->url(), "--registry"});
      if (!service->WaitForStderr("serving ZeroConfig.Announce")) {
        std::fprintf(stderr, "zeroconfig_bus_harness: the service did not start: %s\n",
                     service->Stderr().c_str());
        return 1;
      }
      environment.push_back("ZEROCONFIG_TEST_SERVICE_BUS=" + service_bus->url());
    }

    ToolProcess program(argv[program_at],
                        std::vector<std::string>(argv + program_at + 1, argv + argc), environment);
    const int status = program.Wait(kProgramTimeOutMs);
    std::fputs(program.Stdout().c_str(), stdout);
    std::fputs(program.Stderr().c_str(), stderr);
    return status;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zeroconfig_bus_harness: %s\n", error.what());
    return 1;
  }
}
