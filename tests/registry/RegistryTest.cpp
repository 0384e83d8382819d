// The live registry end to end: the reference service with --registry on a
// nats-server with JetStream of each test's own, announcements through the
// library's Announcement, the command-line tool and raw requests, and the
// answers through the library's queries.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "protocol/BusProtocol.h"
#include "servicebus/Client.h"
#include "support/Eventually.h"
#include "support/JetStreamServer.h"
#include "support/ScopedBusUrl.h"
#include "support/ServiceTexts.h"
#include "support/TempDirectory.h"
#include "support/ToolProcess.h"
#include "zeroconfig/Announcement.h"
#include "zeroconfig/ZeroConfig.h"

namespace zeroconfig::testing {
namespace {

using namespace std::chrono_literals;
using ORVA::ZeroConfig::Announcement;
using ORVA::ZeroConfig::QueryOutcome;
using ORVA::ZeroConfig::ServiceNode;
using ORVA::ZeroConfig::ZeroConfig;
using Clock = std::chrono::steady_clock;
using Names = std::vector<std::string>;

// The expected log and output lines below spell this type out again, as in expired "orva,Quam"
// "short", so a change here has to be made there too.
constexpr char kType[] = "orva,Quam";
// StartService waits for this text in the service's log, so that no test sends a request before
// there is anyone to answer it.
constexpr char kServing[] = "serving ZeroConfig.Announce";
// Two announcers' owner tokens.
constexpr char kOwnerA[] = "aaaaaaaaaaaaaaaa0123456789abcdef";
// Both tokens are 32 lowercase hexadecimal characters, the form the service demands of "Owner";
// anything else would be refused for its form before ownership mattered.
constexpr char kOwnerB[] = "bbbbbbbbbbbbbbbb0123456789abcdef";
// Generous room on loopback for what should happen at once.
constexpr auto kSlack = 2s;

std::string ThisHost() {
  char name[256] = {};
  // The array starts zeroed and its last byte is withheld from the call, so the text ends in a
  // zero even when a long name is cut off.
  gethostname(name, sizeof name - 1);
  return name;
}

// A valid announcement of `name` of kType, as raw JSON.
nlohmann::json AnnouncementOf(const std::string& name, int ttl = 60) {
  // "Message" is JSON text inside a string, not a nested object. There is no "Owner", so nodes
  // announced this way can be renewed and withdrawn without a token; the owner tests add one.
  return {{"ServiceType", kType},          {"ServiceName", name},
          {"DisplayText", "Quam " + name}, {"HostName", "elsewhere.example"},
          {"IPAddress", "10.0.5.1"},       {"TCPPort", 7600},
          {"Message", R"({"Queue": 3})"},  {"TTL", ttl}};
}

// The library's query for kType through `url`; nothing when it went
// unanswered.
std::optional<std::vector<ServiceNode>> AnsweredNodes(const std::string& url) {
  const ScopedBusUrl bus(url);
  std::vector<ServiceNode> nodes;
  QueryOutcome outcome = QueryOutcome::Answered;
  ZeroConfig::Query(kType, nodes, outcome);
  if (outcome != QueryOutcome::Answered) return std::nullopt;
  return nodes;
}

// The same, empty when unanswered.
std::vector<ServiceNode> Nodes(const std::string& url) {
  return AnsweredNodes(url).value_or(std::vector<ServiceNode>{});
}

// Keeps the order of the answer, which the tests compare as well: nodes of the nodes file come
// first, then the announced ones by name. So "by-class" precedes "by-command" although it was
// announced later.
Names NamesOf(const std::vector<ServiceNode>& nodes) {
  Names names;
  for (const ServiceNode& node : nodes) names.push_back(node.ServiceName);
  return names;
}

// The result points into `nodes` and is valid only as long as that vector is. With a temporary
// vector it may be compared with nullptr, but not followed.
const ServiceNode* Find(const std::vector<ServiceNode>& nodes, const std::string& name) {
  for (const ServiceNode& node : nodes) {
    if (node.ServiceName == name) return &node;
  }
  return nullptr;
}

// Gives each test a bus and a directory of its own, while the test starts the services itself,
// since their number and arguments vary. Processes held as locals of a test end before the
// fixture's members are destroyed, so the bus outlives them.
class RegistryTest : public ::testing::Test {
 protected:
  RegistryTest() { ORVA::ServiceBus::Controller::Client::gDefMSTimeOut = 2000; }
  ~RegistryTest() override { ORVA::ServiceBus::Controller::Client::gDefMSTimeOut = saved_; }

  // A service with --registry on the test's bus, once it serves.
  std::unique_ptr<ToolProcess> StartService(const std::vector<std::string>& extra = {}) {
    // The extra arguments go last, so a nodes file can follow the options as a plain argument.
    std::vector<std::string> arguments = {"--bus", bus_.url(), "--registry"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    auto service = std::make_unique<ToolProcess>(ZEROCONFIG_SERVICE_PATH, arguments);
    // A failure here is recorded without ending the test, and the process is returned either way,
    // so callers need no null check.
    EXPECT_TRUE(service->WaitForStderr(kServing)) << service->Stderr();
    return service;
  }

  // A raw announcement (or withdrawal) and the service's answer.
  nlohmann::json Send(const char* subject, const nlohmann::json& request) {
    // No answer becomes a JSON null instead of a parse exception. Indexing such a temporary with
    // "Accepted" gives null again, which equals neither true nor false, so the check on it fails.
    const std::string answer = BusRequest(bus_.url(), subject, request.dump());
    return answer.empty() ? nlohmann::json() : nlohmann::json::parse(answer);
  }

  // Members are initialised before the constructor's body runs, so this holds the timeout as it
  // was before the body set it to 2000. The setting is static and shared by the whole test
  // program, hence the restoring.
  const int saved_ = ORVA::ServiceBus::Controller::Client::gDefMSTimeOut;
  JetStreamServer bus_;
  TempDirectory files_;
};

TEST_F(RegistryTest, AnnouncedByTheCommandThenOfflineAfterItsTtlThenGone) {
  const auto service = StartService();
  // With a TTL of 1 s the node's whole life fits into a few seconds: online while the command
  // renews it, offline 1 s after the last renewal, removed after 3 s.
  ToolProcess announcer(
      ZEROCONFIG_CLI_PATH,
      {"announce", "--ttl", "1", "--host", "elsewhere.example", "--address", "10.0.5.9",
       "--display", "Quam Zürich", "--message", R"({"Queue": [1, 2]})", kType, "quam-1", "7601"},
      {"ORVA_BUS_URL=" + bus_.url()});
  ASSERT_TRUE(
      Eventually([&] { return announcer.Stdout().find("announced") != std::string::npos; }, 5s))
      << announcer.Stderr();
  const auto nodes = Nodes(bus_.url());
  ASSERT_EQ(nodes.size(), 1u);
  const ServiceNode& node = nodes[0];
  EXPECT_EQ(node.ServiceName, "quam-1");
  EXPECT_EQ(node.ServiceType, kType);
  EXPECT_EQ(node.DisplayText, "Quam Zürich");
  EXPECT_EQ(node.HostName, "elsewhere.example");
  EXPECT_EQ(node.IPAddress, "10.0.5.9");
  EXPECT_EQ(node.TCPPort, 7601);
  // The message was given with spaces and comes back without them, so the comparison is with the
  // compact form.
  EXPECT_EQ(node.JSON, R"({"Queue":[1,2]})");
  EXPECT_TRUE(node.IsOnline);
  EXPECT_FALSE(node.IsLocal);

  // SIGKILL leaves the command no chance to withdraw its node, as it would on SIGTERM; only the
  // TTL can take the node offline.
  announcer.Signal(SIGKILL);
  // The last renewal may lie up to one TTL before this moment. Three TTLs counted from it can
  // therefore end as early as 2 s from now, which is the lower bound checked further down.
  const auto killed = Clock::now();
  EXPECT_TRUE(Eventually(
      [&] {
        // Offline is a state of its own: the node must still be listed, only no longer online. An
        // empty list does not count.
        const auto now = Nodes(bus_.url());
        return now.size() == 1 && !now[0].IsOnline;
      },
      1s + kSlack));
  EXPECT_TRUE(Eventually([&] { return Nodes(bus_.url()).empty(); }, 3s + kSlack));
  // Not before its three TTLs.
  EXPECT_GE(Clock::now() - killed, 2s);
  EXPECT_TRUE(service->WaitForStderr("expired \"orva,Quam\" \"quam-1\": not renewed for 3 s"))
      << service->Stderr();
}

TEST_F(RegistryTest, TheCommandWithdrawsOnSigtermAndTheClassInItsDestructor) {
  const auto service = StartService();
  ToolProcess announcer(ZEROCONFIG_CLI_PATH, {"announce", kType, "by-command", "1"},
                        {"ORVA_BUS_URL=" + bus_.url()});
  ASSERT_TRUE(
      Eventually([&] { return announcer.Stdout().find("announced") != std::string::npos; }, 5s))
      << announcer.Stderr();
  {
    // Declared before the announcement and thus undone after it: the bus URL is still in force
    // when the announcement's destructor withdraws the node.
    const ScopedBusUrl url(bus_.url());
    ServiceNode node;
    node.ServiceType = kType;
    node.ServiceName = "by-class";
    // The service's host name, in other letters: still local.
    for (const char c : ThisHost()) node.HostName += static_cast<char>(std::toupper(c));
    node.TCPPort = 7602;
    // The end of this block is the withdrawal under test, so everything that needs the node listed
    // has to stand inside it.
    const Announcement announcement(node, 30s);
    ASSERT_EQ(announcement.WaitForAnswer(5s), Announcement::State::Announced)
        << announcement.reason();
    const auto nodes = Nodes(bus_.url());
    EXPECT_EQ(NamesOf(nodes), (Names{"by-class", "by-command"}));
    ASSERT_NE(Find(nodes, "by-class"), nullptr);
    EXPECT_TRUE(Find(nodes, "by-class")->IsLocal);
    // The node was announced without any JSON, and the query gives back an empty string rather
    // than "null" or "{}".
    EXPECT_EQ(Find(nodes, "by-class")->JSON, "");
    // The command's default host is this machine.
    ASSERT_NE(Find(nodes, "by-command"), nullptr);
    EXPECT_EQ(Find(nodes, "by-command")->HostName, ThisHost());
    EXPECT_TRUE(Find(nodes, "by-command")->IsLocal);
  }
  // The destructor returns once the withdrawal is on its way; the exited
  // command's withdrawal reached the server before it ended.
  EXPECT_TRUE(Eventually([&] { return NamesOf(Nodes(bus_.url())) == Names{"by-command"}; }, 10s));
  announcer.Signal(SIGTERM);
  EXPECT_EQ(announcer.Wait(), 0) << announcer.Stderr();
  EXPECT_TRUE(Eventually([&] { return Nodes(bus_.url()).empty(); }, 10s));
  EXPECT_TRUE(service->WaitForStderr("withdrew \"orva,Quam\" \"by-command\" by ZC.Announcer"))
      << service->Stderr();
}

TEST_F(RegistryTest, AnnouncementStatesWithoutServiceAndWhenRefused) {
  {
    // A bus without a service: retried, with the reason.
    const ScopedBusUrl url(bus_.url());
    ServiceNode node;
    node.ServiceType = kType;
    node.ServiceName = "early";
    Announcement announcement(node, 3s);
    EXPECT_EQ(announcement.WaitForAnswer(5s), Announcement::State::Retrying);
    EXPECT_NE(announcement.reason().find("no ZeroConfig service"), std::string::npos)
        << announcement.reason();

    // It announces once a service comes, and a moved-to object carries on.
    const auto service = StartService();
    Announcement moved(std::move(announcement));
    EXPECT_EQ(announcement.state(),  // NOLINT(bugprone-use-after-move): defined as Withdrawn
              Announcement::State::Withdrawn);
    EXPECT_TRUE(Eventually([&] { return moved.state() == Announcement::State::Announced; }, 5s));
    EXPECT_EQ(NamesOf(Nodes(bus_.url())), Names{"early"});

    node.ServiceName = "bad";
    node.JSON = "{broken";
    const Announcement refused(node, 3s);
    EXPECT_EQ(refused.WaitForAnswer(5s), Announcement::State::Refused);
    EXPECT_NE(refused.reason().find("\"Message\" is not valid JSON"), std::string::npos)
        << refused.reason();

    // What the announcement cannot carry is refused before it is sent: a
    // port out of range, a NUL that would cut a text short, a request
    // larger than the service takes (the bus would not even carry 20 MB).
    node.JSON.clear();
    for (const std::int32_t port : {-1, 70000, std::numeric_limits<std::int32_t>::min()}) {
      node.ServiceName = "port-" + std::to_string(port);
      node.TCPPort = port;
      const Announcement out_of_range(node, 3s);
      EXPECT_EQ(out_of_range.WaitForAnswer(5s), Announcement::State::Refused) << port;
      EXPECT_EQ(out_of_range.reason(), "TCPPort must be from 0 to 65535");
    }
    node.TCPPort = 7;
    const struct {
      std::string ServiceName;
      std::string DisplayText;
      std::string reason;
    } unsendable[] = {
        {std::string("a\0b", 3), "", "ServiceName holds a NUL character"},
        {"nul-display", std::string("d\0", 2), "DisplayText holds a NUL character"},
        {"large", std::string(20 << 20, 'd'), "bytes, more than the 8192 the service takes"},
    };
    for (const auto& c : unsendable) {
      node.ServiceName = c.ServiceName;
      node.DisplayText = c.DisplayText;
      const Announcement refused_here(node, 3s);
      EXPECT_EQ(refused_here.WaitForAnswer(5s), Announcement::State::Refused) << c.reason;
      EXPECT_NE(refused_here.reason().find(c.reason), std::string::npos) << refused_here.reason();
    }
    EXPECT_EQ(NamesOf(Nodes(bus_.url())), Names{"early"});
  }
  // No bus at all.
  const ScopedBusUrl nowhere("nats://127.0.0.1:" + std::to_string(UnusedLoopbackPort()));
  ServiceNode node;
  node.ServiceType = kType;
  node.ServiceName = "lost";
  const Announcement lost(node);
  EXPECT_EQ(lost.WaitForAnswer(5s), Announcement::State::Retrying);
  EXPECT_EQ(lost.reason(), "no bus");
}

TEST_F(RegistryTest, TheCommandAnnouncesEveryNodeOfANodesFileAndWithdrawsThemAll) {
  const auto service = StartService();
  nlohmann::json nodes =
      nlohmann::json::parse(NodesFile(kType, {"device-1", "device-2", "device-3"}));
  nodes[2]["HostName"] = "";  // this machine's
  const std::string file = files_.Write("devices.json", nodes.dump());
  ToolProcess announcer(ZEROCONFIG_CLI_PATH, {"announce", "--ttl", "5", "--nodes", file},
                        {"ORVA_BUS_URL=" + bus_.url()});
  // The text ends in the part the three names have in common, so each device's line counts once
  // and the order of the lines does not matter.
  ASSERT_TRUE(Eventually(
      [&] { return Occurrences(announcer.Stdout(), "announced \"orva,Quam\" \"device-") == 3; },
      5s))
      << announcer.Stdout() << announcer.Stderr();
  const auto listed = Nodes(bus_.url());
  EXPECT_EQ(NamesOf(listed), (Names{"device-1", "device-2", "device-3"}));
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].HostName, "device-1.example");
  // An empty host name in the file is filled in by the command, as it is when no --host is given.
  EXPECT_EQ(listed[2].HostName, ThisHost());
  EXPECT_EQ(listed[0].JSON, R"({"Name":"device-1"})");

  announcer.Signal(SIGTERM);
  EXPECT_EQ(announcer.Wait(), 0) << announcer.Stderr();
  EXPECT_TRUE(Eventually([&] { return Nodes(bus_.url()).empty(); }, 10s));

  // One refusal: the command names the node and the reason, and withdraws
  // the others.
  nodes[1]["ServiceName"] = "";
  // Overwrites the same file, so the path in `file` now leads to the changed nodes.
  files_.Write("devices.json", nodes.dump());
  const ToolProcess::Result refused = ToolProcess::Run(
      ZEROCONFIG_CLI_PATH, {"announce", "--nodes", file}, {"ORVA_BUS_URL=" + bus_.url()});
  // The file itself is well formed, so the command accepts it and it is the service that refuses
  // the empty name: status 4, where an unusable file gives 2.
  EXPECT_EQ(refused.status, 4);
  EXPECT_NE(
      refused.err.find("refused the announcement of \"orva,Quam\" \"\": \"ServiceName\" is empty"),
      std::string::npos)
      << refused.err;
  EXPECT_TRUE(Eventually([&] { return Nodes(bus_.url()).empty(); }, 10s));
}

// A Message of arrays `depth` levels deep.
std::string Nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST_F(RegistryTest, TheCommandRefusesANodesFileItCannotUseAndAnnouncesNothing) {
  const auto service = StartService();
  const nlohmann::json good = nlohmann::json::parse(NodesFile(kType, {"n"}))[0];
  auto with = [&good](const char* member, const nlohmann::json& value) {
    nlohmann::json node = good;
    node[member] = value;
    return nlohmann::json::array({node}).dump();
  };
  auto without = [&good](const char* member) {
    nlohmann::json node = good;
    node.erase(member);
    return nlohmann::json::array({node}).dump();
  };
  const struct {
    const char* label;
    std::string text;
    std::string fault;  // what follows the file's name and a colon
  } cases[] = {
      // Faults of the format, placed as the service places them in its own
      // nodes file.
      {"NoJson", "[{", "1:1: invalid JSON: "},
      {"NoArray", good.dump(), "1:1: the file must hold a JSON array of nodes"},
      {"NoObject", "[1]", "1:2: node 1 is not a JSON object"},
      {"NoPort", without("TCPPort"), "1:2: node 1 lacks the member \"TCPPort\""},
      {"PortTooLarge", with("TCPPort", 65536),
       "1:174: node 1: \"TCPPort\" must be an integer from 0 to 65535"},
      {"NameNotText", with("ServiceName", 7), "1:134: node 1: \"ServiceName\" must be a string"},
      {"OnlineNotBoolean", with("IsOnline", "yes"),
       "1:92: node 1: \"IsOnline\" must be true or false"},
      {"UnknownMember", with("Port", 1), "1:120: node 1 has an unknown member \"Port\""},
      {"DeepMessage", with("Message", nlohmann::json::parse(Nested(65))),
       "1:107: node 1: \"Message\" nests deeper than 64 levels"},
      {"SameTypeAndName", nlohmann::json::array({good, good}).dump(),
       "1:180: node 2 has the type and name of node 1"},
      {"NoNodes", "[]", " no nodes"},
      // Refused by the bounds and rules the service holds announcements to,
      // before anything is announced.
      {"NulInName", with("ServiceName", std::string("a\0b", 3)),
       " node 1: \"ServiceName\" is not printable UTF-8 text (byte 2 is a control character"},
      {"LongDisplayText", with("DisplayText", std::string(257, 'd')),
       " node 1: \"DisplayText\" is longer than 256 bytes"},
      {"LongMessage", with("Message", std::string(4095, 'm')),
       " node 1: \"Message\" is longer than 4096 bytes"},
  };
  for (const auto& bad : cases) {
    SCOPED_TRACE(bad.label);
    const std::string file = files_.Write("bad.json", bad.text);
    const ToolProcess::Result result = ToolProcess::Run(
        ZEROCONFIG_CLI_PATH, {"announce", "--nodes", file}, {"ORVA_BUS_URL=" + bus_.url()});
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find(file + ":" + bad.fault), std::string::npos) << result.err;
  }
  EXPECT_EQ(Occurrences(service->Stderr(), "announced"), 0u);
}

struct BadAnnouncement {
  const char* label;
  std::string member;  // replaced in a valid announcement; empty: `payload` is sent as it is
  // Null means that `member` is removed from the announcement instead of being replaced.
  nlohmann::json value;
  std::string reason;  // the start of the refusal's reason
  std::string payload = {};
};

// One byte over the 256 allowed for names and display text, and also over the 253 allowed for a
// host name.
const std::string kLong(257, 'x');

TEST_F(RegistryTest, RefusesEachBadAnnouncementAndStoresNothing) {
  const std::string nodes = files_.Write("nodes.json", NodesFile(kType, {"file-node"}));
  const auto service = StartService({"--max-nodes", "2", nodes});
  const BadAnnouncement cases[] = {
      {"NoJson", "", {}, "not valid JSON", "{\"ServiceType\""},
      {"NoObject", "", {}, "not a JSON object", "[1]"},
      {"NoType", "ServiceType", nullptr, "no member \"ServiceType\""},
      {"EmptyType", "ServiceType", "", "\"ServiceType\" is empty"},
      {"EmptyName", "ServiceName", "", "\"ServiceName\" is empty"},
      {"LongName", "ServiceName", kLong, "\"ServiceName\" is longer than 256 bytes"},
      {"LongDisplay", "DisplayText", kLong, "\"DisplayText\" is longer than 256 bytes"},
      {"LongHost", "HostName", kLong, "\"HostName\" is longer than 253 bytes"},
      {"LongAddress", "IPAddress", std::string(65, '1'), "\"IPAddress\" is longer than 64 bytes"},
      {"ControlInName", "ServiceName", "a\x01z", "\"ServiceName\" is not printable UTF-8 text"},
      {"BrokenUtf8",
       "",
       {},
       "not valid JSON: The input is not valid UTF-8",
       R"({"ServiceType":"orva,Quam","ServiceName":"n","HostName":")"
       "\xC3\x28"
       R"(","TCPPort":1,"TTL":5})"},
      {"NegativePort", "TCPPort", -1, "\"TCPPort\" must be an integer from 0 to 65535"},
      {"PortTooHigh", "TCPPort", 65536, "\"TCPPort\" must be an integer from 0 to 65535"},
      {"PortAsText", "TCPPort", "80", "\"TCPPort\" must be an integer from 0 to 65535"},
      {"NoTtl", "TTL", nullptr, "no member \"TTL\""},
      {"TtlZero", "TTL", 0, "\"TTL\" must be an integer from 1 to 3600"},
      {"TtlTooLong", "TTL", 3601, "\"TTL\" must be an integer from 1 to 3600"},
      {"BrokenMessage", "Message", "{\"a\":", "\"Message\" is not valid JSON"},
      {"LongMessage", "Message", "\"" + std::string(4096, 'm') + "\"",
       "\"Message\" is longer than 4096 bytes"},
      {"DeepMessage", "Message", Nested(65), "\"Message\" nests deeper than 64 levels"},
      {"OwnerNotAToken", "Owner", "me", "\"Owner\" must be 32 lowercase hexadecimal characters"},
      {"FileNode", "ServiceName", "file-node", "the nodes file holds a node of that type and name"},
      {"TooLarge", "", {}, "larger than 8192 bytes", std::string(8193, ' ')},
  };
  for (const BadAnnouncement& bad : cases) {
    nlohmann::json request = AnnouncementOf("bad");
    if (!bad.member.empty() && bad.value.is_null()) request.erase(bad.member);
    if (!bad.member.empty() && !bad.value.is_null()) request[bad.member] = bad.value;
    const std::string payload = bad.payload.empty() ? request.dump() : bad.payload;
    const std::string answer = BusRequest(bus_.url(), ORVA::ZeroConfig::kAnnounceSubject, payload);
    ASSERT_FALSE(answer.empty()) << bad.label;
    const auto refusal = nlohmann::json::parse(answer);
    EXPECT_EQ(refusal["Accepted"], false) << bad.label;
    EXPECT_EQ(refusal.value("Reason", "").rfind(bad.reason, 0), 0u)
        << bad.label << ": " << refusal.dump();
  }
  EXPECT_EQ(NamesOf(Nodes(bus_.url())), Names{"file-node"});

  // The registry is full at two; renewing a known node still works.
  EXPECT_EQ(Send(ORVA::ZeroConfig::kAnnounceSubject, AnnouncementOf("one"))["Accepted"], true);
  EXPECT_EQ(Send(ORVA::ZeroConfig::kAnnounceSubject, AnnouncementOf("two"))["Accepted"], true);
  const auto full = Send(ORVA::ZeroConfig::kAnnounceSubject, AnnouncementOf("three"));
  EXPECT_EQ(full["Accepted"], false);
  EXPECT_EQ(full["Reason"], "the registry is full (2 nodes)");
  EXPECT_EQ(Send(ORVA::ZeroConfig::kAnnounceSubject, AnnouncementOf("two"))["Accepted"], true);
  const auto withdraw_file = Send(ORVA::ZeroConfig::kWithdrawSubject,
                                  {{"ServiceType", kType}, {"ServiceName", "file-node"}});
  EXPECT_EQ(withdraw_file["Accepted"], false);
  EXPECT_EQ(NamesOf(Nodes(bus_.url())), (Names{"file-node", "one", "two"}));
  // The service went on serving, and logged the refusals as a repeated
  // warning: the first ten, the rest counted.
  EXPECT_EQ(Occurrences(service->Stderr(), "warning: refused an announcement"), 10u);
}

// The deepest Message the service takes, from its nodes file and from an
// announcement, still decodes in the answer that wraps it.
TEST_F(RegistryTest, TheDeepestMessageTakenStillDecodes) {
  nlohmann::json file = nlohmann::json::parse(NodesFile(kType, {"file-node"}));
  file[0]["Message"] = nlohmann::json::parse(Nested(64));
  const auto service = StartService({files_.Write("nodes.json", file.dump())});
  nlohmann::json request = AnnouncementOf("deep");
  request["Message"] = Nested(64);
  ASSERT_EQ(Send(ORVA::ZeroConfig::kAnnounceSubject, request)["Accepted"], true);

  const auto nodes = Nodes(bus_.url());
  ASSERT_EQ(NamesOf(nodes), (Names{"file-node", "deep"}));
  EXPECT_EQ(nodes[0].JSON, Nested(64));
  EXPECT_EQ(nodes[1].JSON, Nested(64));
}

// The same type and name announced by `zeroconfig announce` on two hosts:
// the second is refused while the first is online and takes the name once
// the first has gone offline.
TEST_F(RegistryTest, ANameStaysItsOwnersWhileOnline) {
  const auto service = StartService();
  const auto announce = [&](const char* host, const char* ttl) {
    return std::make_unique<ToolProcess>(
        ZEROCONFIG_CLI_PATH,
        std::vector<std::string>{"announce", "--ttl", ttl, "--host", host, kType, "shared", "7600"},
        std::vector<std::string>{"ORVA_BUS_URL=" + bus_.url()});
  };
  // The short TTL lets this node go offline within the test. The second host uses 60 s, so that
  // its node is still online when it is checked at the end.
  const auto first = announce("host-a", "1");
  ASSERT_TRUE(
      Eventually([&] { return first->Stdout().find("announced") != std::string::npos; }, 5s))
      << first->Stderr();

  const auto refused = announce("host-b", "60");
  // A taken name ends the command with the status of a refusal; it does not go on trying until the
  // name is free.
  EXPECT_EQ(refused->Wait(), 4);
  EXPECT_NE((refused->Stdout() + refused->Stderr()).find("the name is taken"), std::string::npos)
      << refused->Stdout() << refused->Stderr();
  auto nodes = Nodes(bus_.url());
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].HostName, "host-a");

  // Gone without a withdrawal: offline after its TTL, then anyone's.
  first->Signal(SIGKILL);
  // Waits for offline but still listed, since the name must be free from then on and not only once
  // the node is removed after three TTLs.
  EXPECT_TRUE(Eventually(
      [&] {
        nodes = Nodes(bus_.url());
        return nodes.size() == 1 && !nodes[0].IsOnline;
      },
      1s + kSlack));
  const auto second = announce("host-b", "60");
  ASSERT_TRUE(
      Eventually([&] { return second->Stdout().find("announced") != std::string::npos; }, 5s))
      << second->Stderr();
  nodes = Nodes(bus_.url());
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].HostName, "host-b");
  EXPECT_TRUE(nodes[0].IsOnline);
}

// Raw requests of two owners, A and B, each step answered as the owner rules
// say; the node's host tells whose it is.
TEST_F(RegistryTest, OnlyTheOwnerRenewsOrWithdrawsAnOnlineNode) {
  const auto service = StartService();
  const auto announcement = [](const char* owner, const char* host, int ttl) {
    nlohmann::json request = AnnouncementOf("owned", ttl);
    request["HostName"] = host;
    request["Owner"] = owner;
    return request;
  };
  const auto withdrawal = [](const char* name, const char* owner) {
    return nlohmann::json{{"ServiceType", kType}, {"ServiceName", name}, {"Owner", owner}};
  };
  const auto host = [&]() -> std::string {
    const auto nodes = Nodes(bus_.url());
    return nodes.size() == 1 ? nodes[0].HostName : "(" + std::to_string(nodes.size()) + " nodes)";
  };
  const auto wait_offline = [&] {
    return Eventually(
        [&] {
          const auto nodes = Nodes(bus_.url());
          return nodes.size() == 1 && !nodes[0].IsOnline;
        },
        1s + kSlack);
  };

  ASSERT_EQ(
      Send(ORVA::ZeroConfig::kAnnounceSubject, announcement(kOwnerA, "host-a", 1))["Accepted"],
      true);
  nlohmann::json answer =
      Send(ORVA::ZeroConfig::kAnnounceSubject, announcement(kOwnerB, "host-b", 60));
  EXPECT_EQ(answer["Accepted"], false);
  EXPECT_NE(answer.value("Reason", "").find("the name is taken"), std::string::npos) << answer;
  answer = Send(ORVA::ZeroConfig::kWithdrawSubject, withdrawal("owned", kOwnerB));
  EXPECT_EQ(answer["Accepted"], false);
  EXPECT_FALSE(answer.contains("Retry")) << answer;
  EXPECT_EQ(host(), "host-a");

  // A goes offline; B takes the name over.
  ASSERT_TRUE(wait_offline());
  ASSERT_EQ(
      Send(ORVA::ZeroConfig::kAnnounceSubject, announcement(kOwnerB, "host-b", 60))["Accepted"],
      true);
  EXPECT_EQ(host(), "host-b");
  // A's late renewal and withdrawal change nothing.
  EXPECT_EQ(
      Send(ORVA::ZeroConfig::kAnnounceSubject, announcement(kOwnerA, "host-a", 1))["Accepted"],
      false);
  answer = Send(ORVA::ZeroConfig::kWithdrawSubject, withdrawal("owned", kOwnerA));
  EXPECT_EQ(answer["Accepted"], false);
  EXPECT_NE(answer.value("Reason", "").find("only its owner may withdraw it"), std::string::npos)
      << answer;
  EXPECT_EQ(host(), "host-b");
  // The owner's own withdrawal always works.
  EXPECT_EQ(Send(ORVA::ZeroConfig::kWithdrawSubject, withdrawal("owned", kOwnerB))["Accepted"],
            true);
  EXPECT_EQ(host(), "(0 nodes)");

  // An offline node may be withdrawn by anyone: an operator's clean-up.
  ASSERT_EQ(
      Send(ORVA::ZeroConfig::kAnnounceSubject, announcement(kOwnerA, "host-a", 1))["Accepted"],
      true);
  ASSERT_TRUE(wait_offline());
  EXPECT_EQ(Send(ORVA::ZeroConfig::kWithdrawSubject, withdrawal("owned", kOwnerB))["Accepted"],
            true);
  EXPECT_EQ(host(), "(0 nodes)");
  // No token shows in the log.
  const std::string log = service->Stderr();
  EXPECT_EQ(log.find(kOwnerA), std::string::npos) << log;
  EXPECT_EQ(log.find(kOwnerB), std::string::npos) << log;
}

TEST_F(RegistryTest, TwoInstancesShareTheBucketAndARestartedOneAnswersFromIt) {
  auto first = StartService();
  // Long TTLs and no renewal: whatever is answered later comes from the bucket.
  for (const char* name : {"a", "b", "c"}) {
    ASSERT_EQ(Send(ORVA::ZeroConfig::kAnnounceSubject, AnnouncementOf(name, 600))["Accepted"],
              true);
  }
  // Announced through the first, answered by the second once the first is gone.
  auto second = StartService();
  first->Signal(SIGTERM);
  EXPECT_EQ(first->Wait(), 0);
  EXPECT_EQ(NamesOf(Nodes(bus_.url())), (Names{"a", "b", "c"}));
  EXPECT_EQ(Send(ORVA::ZeroConfig::kWithdrawSubject,
                 {{"ServiceType", kType}, {"ServiceName", "b"}})["Accepted"],
            true);
  // Restarted, the first answers from the bucket at once, withdrawal included.
  first = StartService();
  second->Signal(SIGTERM);
  EXPECT_EQ(second->Wait(), 0);
  EXPECT_EQ(NamesOf(Nodes(bus_.url())), (Names{"a", "c"}));

  // With both running, a node is seen by both and expires once.
  second = StartService();
  ASSERT_EQ(Send(ORVA::ZeroConfig::kAnnounceSubject, AnnouncementOf("short", 1))["Accepted"], true);
  // Gone from an answer, not from a query that went unanswered.
  EXPECT_TRUE(Eventually(
      [&] {
        const auto nodes = AnsweredNodes(bus_.url());
        return nodes && Find(*nodes, "short") == nullptr;
      },
      3s + kSlack));
  // The answers drop the node by the clock; the log says "expired" once the
  // bucket acknowledged its removal, which under load may take the retry
  // 1 s after a removal whose acknowledgement came too late.
  constexpr auto kRemovalRetry = 1s;
  const std::string expired = "expired \"orva,Quam\" \"short\"";
  EXPECT_TRUE(
      Eventually([&] { return Occurrences(first->Stderr() + second->Stderr(), expired) == 1; },
                 kSlack + kRemovalRetry));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(Occurrences(first->Stderr() + second->Stderr(), expired), 1u);
}

// Stands outside the fixture, whose bus has JetStream. It also needs a suite name of its own, as
// GoogleTest does not allow TEST and TEST_F in one suite.
TEST(RegistryStartTest, WithoutJetStreamTheServiceStopsAndSaysSo) {
  const NatsServer plain;
  // Run returns when the process has ended, so the service has to give up by itself; no signal is
  // sent.
  const ToolProcess::Result result =
      ToolProcess::Run(ZEROCONFIG_SERVICE_PATH, {"--bus", plain.url(), "--registry"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("error: the bus has no JetStream, which --registry needs"),
            std::string::npos)
      << result.err;
}

}  // namespace
}  // namespace zeroconfig::testing
