// The command-line tool as a program: its exit statuses, what it prints, and
// its JSON output read back, against the reference service or stand-in peers
// on a nats-server of each test's own.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "protocol/BusProtocol.h"
#include "support/Eventually.h"
#include "support/NatsServer.h"
#include "support/Responder.h"
#include "support/TempDirectory.h"
#include "support/ToolProcess.h"

namespace zeroconfig::testing {
namespace {

using namespace std::chrono_literals;

// Three Kelvo nodes, one of them local, one remote Quam node and one of a
// type that is not built in.
constexpr char kNodes[] = R"([
  {"ServiceName": "kelvo-main", "ServiceType": "orva,Kelvo", "DisplayText": "Kelvo main",
   "HostName": "ws-lab01", "IPAddress": "10.0.0.11", "TCPPort": 7400, "IsLocal": true,
   "IsOnline": true, "Message": {"Slots": 8}},
  {"ServiceName": "kelvo-backup", "ServiceType": "orva,Kelvo", "DisplayText": "",
   "HostName": "srv-kelvo02", "IPAddress": "10.0.0.12", "TCPPort": 7400, "IsLocal": false,
   "IsOnline": true, "Message": "standby"},
  {"ServiceName": "kelvo-zurich", "ServiceType": "orva,Kelvo", "DisplayText": "Kelvo Zürich",
   "HostName": "zürich-kelvo", "IPAddress": "10.0.3.5", "TCPPort": 7401, "IsLocal": false,
   "IsOnline": false, "Message": null},
  {"ServiceName": "quam-1", "ServiceType": "orva,Quam", "DisplayText": "Quam",
   "HostName": "srv-quam01", "IPAddress": "10.0.1.20", "TCPPort": 7600, "IsLocal": false,
   "IsOnline": true, "Message": 1},
  {"ServiceName": "acc-1", "ServiceType": "orva,AccTool", "DisplayText": "",
   "HostName": "srv-acc01", "IPAddress": "10.0.1.30", "TCPPort": 7700, "IsLocal": false,
   "IsOnline": true, "Message": null}
])";

// What answers the tool's requests.
enum class Peer {
  Service,  // the reference service with kNodes
  None,     // a bus without a ZeroConfig peer
  Silent,   // a peer that never answers
  Garbage,  // a peer whose answer is not JSON
  NoBus,    // no bus at the URL, which holds a password
  BadUrl,   // ORVA_BUS_URL with a misspelt scheme
};

// A bus and a peer of one test's own.
class TestBus {
 public:
  explicit TestBus(Peer peer) {
    if (peer == Peer::NoBus) {
      bus_url_ = "nats://user:secret@127.0.0.1:" + std::to_string(UnusedLoopbackPort());
      return;
    }
    if (peer == Peer::BadUrl) {
      bus_url_ = "tsl://user:secret@127.0.0.1:" + std::to_string(UnusedLoopbackPort());
      return;
    }
    bus_.emplace();
    bus_url_ = bus_->url();
    if (peer == Peer::Service) {
      service_ = std::make_unique<ToolProcess>(
          ZEROCONFIG_SERVICE_PATH,
          std::vector<std::string>{"--bus", bus_url_, files_.Write("nodes.json", kNodes)});
      EXPECT_TRUE(service_->WaitForStderr("serving ZeroConfig.7094")) << service_->Stderr();
    } else if (peer == Peer::Silent) {
      responder_ = std::make_unique<Responder>(bus_url_, ORVA::ZeroConfig::kQuerySubject,
                                               Responder::Silent());
    } else if (peer == Peer::Garbage) {
      responder_ = std::make_unique<Responder>(bus_url_, ORVA::ZeroConfig::kQuerySubject,
                                               Responder::Answer("{\"ZeroConfig\": ["));
    }
  }

  ToolProcess::Result Run(const std::vector<std::string>& arguments) const {
    return RunWith(ZEROCONFIG_CLI_PATH, arguments);
  }
  // Runs another program, such as a shell around the tool, on this bus.
  ToolProcess::Result RunWith(const std::string& program,
                              const std::vector<std::string>& arguments) const {
    return ToolProcess::Run(program, arguments, {"ORVA_BUS_URL=" + bus_url_});
  }

  ToolProcess* service() const { return service_.get(); }

 private:
  TempDirectory files_;
  std::optional<NatsServer> bus_;
  std::string bus_url_;
  std::unique_ptr<ToolProcess> service_;
  std::unique_ptr<Responder> responder_;
};

struct CliCase {
  const char* label;
  Peer peer;
  std::vector<std::string> arguments;
  int status;
  std::string out;        // stdout holds it (or is exactly it, when it ends in "\n")
  std::string err;        // stderr holds it; stderr is empty when this is
  std::string not_shown;  // neither output holds it
};

void PrintTo(const CliCase& cli, std::ostream* out) { *out << cli.label; }

class CliTest : public ::testing::TestWithParam<CliCase> {};

TEST_P(CliTest, ExitStatusAndOutput) {
  const CliCase& cli = GetParam();
  const TestBus setup(cli.peer);
  const ToolProcess::Result result = setup.Run(cli.arguments);
  EXPECT_EQ(result.status, cli.status) << result.err;
  if (!cli.out.empty() && cli.out.back() == '\n') {
    EXPECT_EQ(result.out, cli.out);
  } else {
    EXPECT_NE(result.out.find(cli.out), std::string::npos) << result.out;
  }
  if (cli.err.empty()) {
    EXPECT_EQ(result.err, "");
  } else {
    EXPECT_NE(result.err.find(cli.err), std::string::npos) << result.err;
  }
  if (!cli.not_shown.empty()) {
    EXPECT_EQ(result.out.find(cli.not_shown), std::string::npos) << result.out;
    EXPECT_EQ(result.err.find(cli.not_shown), std::string::npos) << result.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, CliTest,
    ::testing::Values(
        CliCase{
            "QueryAll",
            Peer::Service,
            {"query", "orva,Kelvo"},
            0,
            "NAME          TYPE        DISPLAY TEXT  HOST          ADDRESS    PORT  LOCAL  ONLINE\n"
            "kelvo-main    orva,Kelvo  Kelvo main    ws-lab01      10.0.0.11  7400  yes    yes\n"
            "kelvo-backup  orva,Kelvo  srv-kelvo02   srv-kelvo02   10.0.0.12  7400  no     yes\n"
            "kelvo-zurich  orva,Kelvo  Kelvo Zürich  zürich-kelvo  10.0.3.5   7401  no     no\n",
            "",
            ""},
        CliCase{"QueryLocal",
                Peer::Service,
                {"query", "--local", "orva,Kelvo"},
                0,
                "kelvo-main",
                "",
                "kelvo-zurich"},
        CliCase{"QueryRemote",
                Peer::Service,
                {"query", "--remote", "orva,Kelvo"},
                0,
                "kelvo-zurich",
                "",
                "kelvo-main"},
        CliCase{"UnknownType",
                Peer::Service,
                {"query", "orva,Silbo"},
                1,
                "",
                "zeroconfig: no nodes found: the ZeroConfig peer knows no nodes of the type "
                "\"orva,Silbo\"",
                "NAME"},
        CliCase{"NoLocalNode",
                Peer::Service,
                {"query", "--local", "orva,Quam"},
                1,
                "",
                "knows no local nodes of the type \"orva,Quam\"",
                ""},
        CliCase{"NoBus",
                Peer::NoBus,
                {"query", "orva,Kelvo"},
                1,
                "",
                "zeroconfig: no nodes found: no bus at the URL in ORVA_BUS_URL",
                "secret"},
        CliCase{"NoPeer",
                Peer::None,
                {"query", "orva,Kelvo"},
                1,
                "",
                "no nodes found: no ZeroConfig peer on the bus",
                ""},
        CliCase{"SilentPeer",
                Peer::Silent,
                {"query", "--timeout", "300", "orva,Kelvo"},
                1,
                "",
                "no nodes found: no answer from the ZeroConfig peer within 300 ms",
                ""},
        CliCase{"UndecodableAnswer",
                Peer::Garbage,
                {"query", "orva,Kelvo"},
                3,
                "",
                "zeroconfig: cannot decode the answer: ",
                ""},
        CliCase{"Confirm", Peer::Service, {"confirm"}, 0, "confirm command sent\n", "", ""},
        CliCase{"ConfirmNoBus",
                Peer::NoBus,
                {"confirm"},
                1,
                "",
                "zeroconfig: confirm command not sent: no bus at the URL in ORVA_BUS_URL",
                "confirm command sent"},
        CliCase{"QueryByTheNameOfAType",
                Peer::Service,
                {"query", "Kelvo"},
                1,
                "",
                "knows no nodes of the type \"Kelvo\"; the service type \"orva,Kelvo\" differs "
                "from it only by its prefix",
                ""},
        CliCase{"QueryByAnotherPrefix",
                Peer::Service,
                {"query", "orva-quam"},
                1,
                "",
                "the service type \"orva,Quam\" differs from it only by its prefix",
                ""},
        CliCase{"QueryByTheNameOfATypeOfTheService",
                Peer::Service,
                {"query", "AccTool"},
                1,
                "",
                "the service type \"orva,AccTool\" differs from it only by its prefix",
                ""},
        CliCase{"NoHintForAnUnknownName",
                Peer::Service,
                {"query", "orva,Silbo"},
                1,
                "",
                "knows no nodes",
                "prefix"},
        CliCase{"InvalidBusUrl",
                Peer::BadUrl,
                {"query", "orva,Kelvo"},
                1,
                "",
                "zeroconfig: no nodes found: the URL in ORVA_BUS_URL is not a valid bus URL",
                "secret"},
        CliCase{"Parsable",
                Peer::Service,
                {"query", "--parsable", "orva,Kelvo"},
                0,
                "kelvo-main;orva,Kelvo;Kelvo main;ws-lab01;10.0.0.11;7400;yes;yes;{\"Slots\":8}\n"
                "kelvo-backup;orva,Kelvo;srv-kelvo02;srv-kelvo02;10.0.0.12;7400;no;yes;standby\n"
                "kelvo-zurich;orva,Kelvo;Kelvo Zürich;zürich-kelvo;10.0.3.5;7401;no;no;\n",
                "",
                ""},
        CliCase{"ParsableNothingFound",
                Peer::None,
                {"query", "-p", "orva,Kelvo"},
                1,
                "",
                "no ZeroConfig peer on the bus",
                "NAME"},
        CliCase{"TypesOfTheService",
                Peer::Service,
                {"types"},
                0,
                "TYPE          NODES\n"
                "orva,AccTool      1\n"
                "orva,Kelvo        3\n"
                "orva,Quam         1\n",
                "",
                ""},
        CliCase{"TypesWithoutService",
                Peer::None,
                {"types"},
                1,
                "NAME           VALUE\n"
                "Kelvo          orva,Kelvo\n"
                "Drevo          orva,Drevo\n"
                "Quam           orva,Quam\n"
                "Silbo          orva,Silbo\n"
                "Nerat          orva-Nerat\n"
                "Ustrel         orva,Ustrel\n"
                "Mabri          orva-Mabri\n"
                "MabriHardware  orva-Mabri,Hardware\n",
                "zeroconfig: the service did not list its types (no ZeroConfig peer on the bus); "
                "these are the built-in identifiers",
                ""},
        CliCase{"TypesFromAnOlderService",
                Peer::Silent,
                {"types"},
                1,
                "MabriHardware  orva-Mabri,Hardware",
                "(no ZeroConfig peer on the bus)",
                ""},
        CliCase{"AnnounceNoBus",
                Peer::NoBus,
                {"announce", "--timeout", "300", "orva,Kelvo", "kelvo-9", "7400"},
                1,
                "",
                "zeroconfig: cannot announce on the URL in ORVA_BUS_URL: no bus",
                "secret"},
        CliCase{"WithdrawNoBus",
                Peer::NoBus,
                {"withdraw", "orva,Kelvo", "kelvo-9"},
                1,
                "",
                "zeroconfig: cannot withdraw \"orva,Kelvo\" \"kelvo-9\": no bus at the URL in "
                "ORVA_BUS_URL",
                "secret"},
        CliCase{"WithdrawWithoutRegistry",
                Peer::Service,
                {"withdraw", "orva,Kelvo", "kelvo-main"},
                1,
                "",
                "no ZeroConfig peer on the bus",
                "withdrew"},
        CliCase{
            "Version", Peer::None, {"--version"}, 0, "zeroconfig " ZEROCONFIG_VERSION "\n", "", ""},
        CliCase{"UnknownOption",
                Peer::None,
                {"--frob"},
                2,
                "",
                "zeroconfig: unknown option --frob",
                "subcommand"},
        CliCase{
            "UnknownOptionOfACommand", Peer::None, {"query", "--frob", "x"}, 2, "", "--frob", ""},
        CliCase{"Help", Peer::None, {"--help"}, 0, "query", "", ""},
        CliCase{"QueryHelp", Peer::None, {"query", "--help"}, 0, "--timeout MS", "", ""},
        CliCase{"NoCommand", Peer::None, {}, 2, "", "A subcommand is required", ""},
        CliCase{"UnknownCommand", Peer::None, {"list"}, 2, "", "zeroconfig: ", ""},
        CliCase{"NoServiceType", Peer::None, {"query"}, 2, "", "SERVICE_TYPE is required", ""},
        CliCase{"LocalAndRemote",
                Peer::None,
                {"query", "--local", "--remote", "x"},
                2,
                "",
                "--local excludes --remote",
                ""},
        CliCase{"ZeroTimeout",
                Peer::None,
                {"query", "--timeout", "0", "x"},
                2,
                "",
                "Value 0 not in range",
                ""},
        CliCase{"TimeoutNotANumber",
                Peer::None,
                {"query", "--timeout", "soon", "x"},
                2,
                "",
                "--timeout",
                ""},
        CliCase{"TwoServiceTypes", Peer::None, {"query", "a", "b"}, 2, "", "b", ""}),
    [](const ::testing::TestParamInfo<CliCase>& test) { return test.param.label; });

// Message is JSON where the node's Message holds JSON, a string otherwise.
TEST(CliJsonTest, ReadsBackAsTheNodes) {
  const TestBus setup(Peer::Service);
  const ToolProcess::Result quam = setup.Run({"query", "--json", "orva,Quam"});
  ASSERT_EQ(quam.status, 0) << quam.err;
  EXPECT_EQ(nlohmann::json::parse(quam.out).at(0).at("Message"), 1) << quam.out;

  const ToolProcess::Result result = setup.Run({"query", "--json", "orva,Kelvo"});
  ASSERT_EQ(result.status, 0) << result.err;
  const nlohmann::json nodes = nlohmann::json::parse(result.out);
  const nlohmann::json expected = nlohmann::json::parse(R"([
    {"ServiceName": "kelvo-main", "ServiceType": "orva,Kelvo", "DisplayText": "Kelvo main",
     "HostName": "ws-lab01", "IPAddress": "10.0.0.11", "TCPPort": 7400, "IsLocal": true,
     "IsOnline": true, "Message": {"Slots": 8}},
    {"ServiceName": "kelvo-backup", "ServiceType": "orva,Kelvo", "DisplayText": "srv-kelvo02",
     "HostName": "srv-kelvo02", "IPAddress": "10.0.0.12", "TCPPort": 7400, "IsLocal": false,
     "IsOnline": true, "Message": "standby"},
    {"ServiceName": "kelvo-zurich", "ServiceType": "orva,Kelvo", "DisplayText": "Kelvo Zürich",
     "HostName": "zürich-kelvo", "IPAddress": "10.0.3.5", "TCPPort": 7401, "IsLocal": false,
     "IsOnline": false, "Message": ""}
  ])");
  EXPECT_EQ(nodes, expected) << result.out;

  // Nothing found is still a JSON array, for scripts, with the reason apart.
  const ToolProcess::Result none = setup.Run({"query", "--json", "--local", "orva,Quam"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(nlohmann::json::parse(none.out), nlohmann::json::array());
  EXPECT_NE(none.err.find("knows no local nodes"), std::string::npos) << none.err;
}

// One query sends once and waits once, also when it then tells why it
// found nothing.
TEST(CliQueryTest, SendsOnceAndWaitsOneTimeOut) {
  NatsServer bus;
  const Responder silent(bus.url(), ORVA::ZeroConfig::kQuerySubject, Responder::Silent());
  const auto start = std::chrono::steady_clock::now();
  const ToolProcess::Result result =
      ToolProcess::Run(ZEROCONFIG_CLI_PATH, {"query", "--timeout", "1000", "orva,Kelvo"},
                       {"ORVA_BUS_URL=" + bus.url()});
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("no answer from the ZeroConfig peer within 1000 ms"), std::string::npos)
      << result.err;
  EXPECT_EQ(silent.Received().size(), 1u);
  EXPECT_GE(elapsed, std::chrono::milliseconds(1000));
  EXPECT_LT(elapsed, std::chrono::milliseconds(1900));  // one time-out, with slack
}

TEST(CliQueryTest, TheServiceSeesAnEmptyQueryOnce) {
  const TestBus setup(Peer::Service);
  EXPECT_EQ(setup.Run({"query", "orva,Silbo"}).status, 1);
  // The service answers in order: once the next query is logged, so is all
  // that came before.
  EXPECT_EQ(setup.Run({"query", "orva,Quam"}).status, 0);
  ASSERT_TRUE(setup.service()->WaitForStderr("for \"orva,Quam\"")) << setup.service()->Stderr();
  const std::string log = setup.service()->Stderr();
  const std::size_t first = log.find("for \"orva,Silbo\"");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("for \"orva,Silbo\"", first + 1), std::string::npos) << log;
}

// A write error on stdout is an error of every command that prints.
TEST(CliOutputTest, AFullStdoutFails) {
  const TestBus setup(Peer::Service);
  const std::vector<std::string> commands[] = {
      {"query", "orva,Kelvo"}, {"query", "--json", "orva,Kelvo"}, {"confirm"}, {"types"}};
  for (const std::vector<std::string>& command : commands) {
    SCOPED_TRACE(command.back());
    std::vector<std::string> arguments = {"-c", "exec \"$0\" \"$@\" >/dev/full",
                                          ZEROCONFIG_CLI_PATH};
    arguments.insert(arguments.end(), command.begin(), command.end());
    const ToolProcess::Result result = setup.RunWith("/bin/sh", arguments);
    EXPECT_EQ(result.status, 4);
    EXPECT_NE(result.err.find("zeroconfig: cannot write the output: No space left on device"),
              std::string::npos)
        << result.err;
  }
}

// --bus names the bus instead of ORVA_BUS_URL, and a message names the
// option, not the URL.
TEST(CliBusTest, TheOptionOverridesTheEnvironment) {
  const TestBus setup(Peer::NoBus);
  NatsServer bus;
  const Responder peer(bus.url(), ORVA::ZeroConfig::kQuerySubject,
                       Responder::Answer(R"({"ZeroConfig":{"Node":[{"ServiceName":"n1"}]}})"));
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--bus", bus.url(), "query", "-p", "x"},
        std::vector<std::string>{"query", "-p", "x", "--bus", bus.url()}}) {
    const ToolProcess::Result result = setup.Run(arguments);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out.substr(0, 3), "n1;") << result.out;
  }
  const std::string no_bus = "nats://user:secret@127.0.0.1:" + std::to_string(UnusedLoopbackPort());
  const ToolProcess::Result result = setup.Run({"--bus", no_bus, "query", "x"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("no bus at the URL given with --bus"), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("secret"), std::string::npos) << result.err;
}

// The bus shows the tool's connection under its command, and without the
// password of the URL it dialled.
TEST(CliConnectionTest, TheConnectionNamesTheCommand) {
  NatsServer bus({"--user", "operator", "--pass", "s3cret-word"});
  const std::string url = "nats://operator:s3cret-word@127.0.0.1:" + std::to_string(bus.port());
  const Responder peer(url, ORVA::ZeroConfig::kQuerySubject, Responder::Silent());
  for (const std::string command : {"query", "watch"}) {
    SCOPED_TRACE(command);
    const ToolProcess tool(ZEROCONFIG_CLI_PATH, {command, "--timeout", "60000", "orva,Kelvo"},
                           {"ORVA_BUS_URL=" + url});
    const std::string expected = " zeroconfig " + command + "[" + std::to_string(tool.pid()) + "]";
    std::vector<std::string> names;
    EXPECT_TRUE(Eventually(
        [&] {
          names = bus.ConnectionNames();
          return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
            return name.size() > expected.size() &&
                   name.compare(name.size() - expected.size(), expected.size(), expected) == 0;
          });
        },
        10s))
        << ::testing::PrintToString(names) << tool.Stderr();
    for (const std::string& name : names) EXPECT_EQ(name.find("s3cret"), std::string::npos) << name;
  }
}

// The service's verdict on a withdrawal decides the exit status: a refusal
// for the moment is no refusal.
TEST(CliWithdrawTest, TheVerdictGivesTheExitStatus) {
  const struct {
    const char* answer;
    int status;
    std::string err;
  } cases[] = {
      {R"({"Accepted":true})", 0, ""},
      {R"({"Accepted":false,"Reason":"the node is online"})", 4,
       "zeroconfig: the service refused to withdraw \"orva,Kelvo\" \"k-1\": the node is online"},
      {R"({"Accepted":false,"Retry":true,"Reason":"no leader"})", 1,
       "zeroconfig: the service cannot withdraw \"orva,Kelvo\" \"k-1\" for the moment: no leader"},
      {"not JSON", 4, "the service's answer cannot be read"},
      {R"({"Accepted":true,"Found":false})", 5,
       "zeroconfig: the service holds no announced node \"orva,Kelvo\" \"k-1\""},
  };
  NatsServer bus;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    const Responder service(bus.url(), ORVA::ZeroConfig::kWithdrawSubject,
                            Responder::Answer(c.answer));
    const ToolProcess::Result result = ToolProcess::Run(
        ZEROCONFIG_CLI_PATH, {"withdraw", "orva,Kelvo", "k-1"}, {"ORVA_BUS_URL=" + bus.url()});
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_EQ(result.out, c.status == 0 ? "withdrew \"orva,Kelvo\" \"k-1\"\n" : "");
    if (c.err.empty()) {
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
    }
    ASSERT_EQ(service.Received().size(), 1u);
    const nlohmann::json request = nlohmann::json::parse(service.Received()[0].payload);
    EXPECT_EQ(request,
              nlohmann::json::parse(R"({"ServiceType":"orva,Kelvo","ServiceName":"k-1"})"));
  }
}

// What the bus refuses, a login or a subject, fails announce and watch
// alike with 1, as a bus that cannot be reached does.
TEST(CliExitStatusTest, AnnounceAndWatchAgreeOnWhatTheBusRefuses) {
  const NatsServer bus({}, R"(authorization { users: [
    {user: cli, password: cli-secret, permissions: {publish: {deny: ["ZeroConfig.>"]}}}
  ]})");
  const std::string at = "@127.0.0.1:" + std::to_string(bus.port());
  const struct {
    const char* name;
    std::string url;
    const char* err;
  } cases[] = {
      {"login", "nats://cli:wrong" + at, "login"},
      {"subject", "nats://cli:cli-secret" + at, "ZeroConfig."},
  };
  const std::vector<std::string> commands[] = {{"announce", "orva,Kelvo", "k-1", "7000"},
                                               {"watch", "orva,Kelvo"}};
  for (const auto& c : cases) {
    for (const std::vector<std::string>& command : commands) {
      SCOPED_TRACE(std::string(c.name) + " " + command.front());
      const ToolProcess::Result result =
          ToolProcess::Run(ZEROCONFIG_CLI_PATH, command, {"ORVA_BUS_URL=" + c.url});
      EXPECT_EQ(result.status, 1) << result.err;
      EXPECT_NE(result.err.find("zeroconfig: cannot " + command.front()), std::string::npos)
          << result.err;
      EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
    }
  }
}

TEST(CliVersionTest, BothToolsTellTheirVersion) {
  const TestBus setup(Peer::NoBus);
  const ToolProcess::Result service = setup.RunWith(ZEROCONFIG_SERVICE_PATH, {"--version"});
  EXPECT_EQ(service.status, 0) << service.err;
  EXPECT_EQ(service.out, "zeroconfig-service " ZEROCONFIG_VERSION "\n");
  const ToolProcess::Result unknown = setup.RunWith(ZEROCONFIG_SERVICE_PATH, {"--frob"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.err.find("--frob"), std::string::npos) << unknown.err;
}

// The name of the value after an option or a positional that opens a help
// line ("  --ttl SECONDS  ..." gives "SECONDS"): capitals, '_' and ':',
// followed by a space, '=' or the line's end; empty for any other line.
std::string ValueNameOf(const std::string& line) {
  const auto capital = [](char c) { return c >= 'A' && c <= 'Z'; };
  if (!line.starts_with("  ") || line.size() < 3 || line[2] == ' ') return "";
  const std::size_t name_end = line.find(' ', 2);
  if (name_end == std::string::npos || name_end + 1 >= line.size()) return "";
  const std::string_view name(line.data() + 2, name_end - 2);
  const bool positional =
      std::all_of(name.begin(), name.end(), [&](char c) { return capital(c) || c == '_'; });
  if (name.front() != '-' && !positional) return "";
  if (!capital(line[name_end + 1])) return "";
  std::size_t value_end = name_end + 1;
  while (value_end < line.size() &&
         (capital(line[value_end]) || line[value_end] == '_' || line[value_end] == ':')) {
    ++value_end;
  }
  if (value_end < line.size() && line[value_end] != ' ' && line[value_end] != '=') return "";
  return line.substr(name_end + 1, value_end - name_end - 1);
}

// Every option's value is named once in the help ("--ttl SECONDS", not
// "--ttl SECONDS:INT in [1 - 3600]"), for the tools and each command.
TEST(CliHelpTest, NamesEachValueOnce) {
  const TestBus setup(Peer::None);
  const std::pair<std::string, std::vector<std::string>> helps[] = {
      {ZEROCONFIG_SERVICE_PATH, {"--help"}},         {ZEROCONFIG_CLI_PATH, {"--help"}},
      {ZEROCONFIG_CLI_PATH, {"query", "--help"}},    {ZEROCONFIG_CLI_PATH, {"announce", "--help"}},
      {ZEROCONFIG_CLI_PATH, {"withdraw", "--help"}}, {ZEROCONFIG_CLI_PATH, {"watch", "--help"}},
  };
  for (const auto& [program, arguments] : helps) {
    const ToolProcess::Result help = setup.RunWith(program, arguments);
    ASSERT_EQ(help.status, 0) << help.err;
    std::istringstream lines(help.out);
    for (std::string line; std::getline(lines, line);) {
      const std::string value = ValueNameOf(line);
      if (value.empty()) continue;
      EXPECT_TRUE(value == "HOST:PORT" || value.find(':') == std::string::npos) << line;
      EXPECT_EQ(line.find(" in ["), std::string::npos) << line;
    }
  }
}

TEST(CliConfirmTest, ReachesTheService) {
  const TestBus setup(Peer::Service);
  EXPECT_EQ(setup.Run({"confirm"}).status, 0);
  EXPECT_TRUE(setup.service()->WaitForStderr("confirm #1 from ZC.Client"))
      << setup.service()->Stderr();
}

}  // namespace
}  // namespace zeroconfig::testing
