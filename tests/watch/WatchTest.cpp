// Watching a service type end to end: the reference service on a nats-server
// with JetStream of each test's own, changes made with announcements, the
// command-line announcer and reloads of the nodes file, and after each step
// the watcher's set compared with the library's query.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nats/nats.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "protocol/BusProtocol.h"
#include "servicebus/Client.h"
#include "support/Eventually.h"
#include "support/JetStreamServer.h"
#include "support/LibraryTestClock.h"
#include "support/NatsServer.h"
#include "support/NodeMatchers.h"
#include "support/QueryRequests.h"
#include "support/Responder.h"
#include "support/ScopedBusUrl.h"
#include "support/ServiceTexts.h"
#include "support/TempDirectory.h"
#include "support/ToolProcess.h"
#include "support/WatchRecorder.h"
#include "zeroconfig/Watch.h"
#include "zeroconfig/ZeroConfig.h"

namespace zeroconfig::testing {
namespace {

using namespace std::chrono_literals;
using ORVA::ZeroConfig::Watch;
using ORVA::ZeroConfig::ZeroConfig;
using Events = std::vector<Seen>;

// Each test runs a real service process on its own bus, points a watch or a watching program at
// one type, and then causes changes from outside: bus requests, signals, a rewritten nodes file or
// a stopped server. The usual step notes how many events the recorder holds, makes the change, and
// waits for the expected events from that position on. The position has to be taken before the
// change, or a fast event would fall in front of it and be missed.
constexpr char kType[] = "orva,Silbo";
// The owner the raw announcements of a test share.
constexpr char kOwner[] = "0123456789abcdef0123456789abcdef";

// Message is a string that holds JSON, not a nested object. The owner is the one Withdraw sends,
// so a test can take back what it announced, and the same name announced again updates the node.
nlohmann::json AnnouncementOf(const std::string& name, const std::string& display, int ttl) {
  return {{"ServiceType", kType},
          {"ServiceName", name},
          {"DisplayText", display},
          {"HostName", "far.example"},
          {"IPAddress", "10.0.7.1"},
          {"TCPPort", 7700},
          {"Message", R"({"Lanes": 2})"},
          {"TTL", ttl},
          {"Owner", kOwner}};
}

// The order of the members matters: the bus stands before its URL is used and the directory before
// the file is written into it. Destruction runs the other way, so the service process object goes
// first, while its bus and nodes file still exist.
class WatchTest : public ::testing::Test {
 protected:
  // saved_ is initialised before this body runs, so it holds the timeout from before the test,
  // which the destructor puts back.
  WatchTest() { ORVA::ServiceBus::Controller::Client::gDefMSTimeOut = 2000; }
  ~WatchTest() override { ORVA::ServiceBus::Controller::Client::gDefMSTimeOut = saved_; }

  // Returns once the service says it is serving, so that a following watch or request finds it
  // there. On a second call the new process is created before the old object is destroyed, so a
  // test that restarts the service first stops it and waits for its exit.
  void StartService(bool registry) {
    std::vector<std::string> arguments = {"--bus", bus_.url(), nodes_file_};
    if (registry) arguments.push_back("--registry");
    service_ = std::make_unique<ToolProcess>(ZEROCONFIG_SERVICE_PATH, arguments);
    ASSERT_TRUE(service_->WaitForStderr("serving ZeroConfig.7094")) << service_->Stderr();
  }

  // The library's answer for kType, in the order of the names.
  std::vector<ServiceNode> Query() const {
    std::vector<ServiceNode> nodes;
    ZeroConfig::Query(kType, nodes);
    // Sorted, so that the comparison with the recorder's nodes does not depend on the order of the
    // answer.
    return ByName(nodes);
  }

  void Announce(const nlohmann::json& announcement) const {
    const std::string answer =
        BusRequest(bus_.url(), ORVA::ZeroConfig::kAnnounceSubject, announcement.dump());
    ASSERT_NE(answer.find("\"Accepted\":true"), std::string::npos) << answer;
  }

  void Withdraw(const std::string& name) const {
    const nlohmann::json withdrawal = {
        {"ServiceType", kType}, {"ServiceName", name}, {"Owner", kOwner}};
    const std::string answer =
        BusRequest(bus_.url(), ORVA::ZeroConfig::kWithdrawSubject, withdrawal.dump());
    ASSERT_NE(answer.find("\"Accepted\":true"), std::string::npos) << answer;
  }

  // Waits for `expected` to be the events since the `from`th, then checks
  // the watcher's set against a query.
  void ExpectStep(const WatchRecorder& recorder, std::size_t from, const Events& expected) const {
    // Waits for the last expected event alone, so `expected` must not be empty. The comparison
    // after it is exact, so an additional, missing or reordered event before that last one fails
    // the step.
    ASSERT_TRUE(recorder.WaitFor(expected.back(), from))
        << ::testing::PrintToString(recorder.EventsSince(from));
    EXPECT_EQ(recorder.EventsSince(from), expected);
    EXPECT_EQ(recorder.Nodes(), Query());
  }

  // The start of a watch: the nodes file's two nodes, then in sync.
  void ExpectFileNodesInSync(const WatchRecorder& recorder) const {
    ExpectStep(recorder, 0,
               {{WatchEvent::Present, "silbo-a"},
                {WatchEvent::Present, "silbo-b"},
                {WatchEvent::InSync, ""}});
  }

  const int saved_ = ORVA::ServiceBus::Controller::Client::gDefMSTimeOut;
  JetStreamServer bus_;
  const ScopedBusUrl url_{bus_.url()};
  TempDirectory files_;
  const std::string nodes_file_ =
      files_.Write("nodes.json", NodesFile(kType, {"silbo-a", "silbo-b"}));
  std::unique_ptr<ToolProcess> service_;
};

TEST_F(WatchTest, AnnounceChangeKillWithdrawAndReloadEachShowOnceAndMatchAQuery) {
  StartService(true);
  // Declared before the watch and so destroyed after it: the handler the watch calls belongs to
  // this recorder.
  WatchRecorder recorder;
  const Watch watch(kType, recorder.Handler());
  ExpectFileNodesInSync(recorder);

  // Announced, then changed, then renewed as it is (no event).
  std::size_t from = recorder.size();
  Announce(AnnouncementOf("silbo-live", "Silbo one", 60));
  ExpectStep(recorder, from, {{WatchEvent::Added, "silbo-live"}});
  from = recorder.size();
  Announce(AnnouncementOf("silbo-live", "Silbo two", 60));
  ExpectStep(recorder, from, {{WatchEvent::Changed, "silbo-live"}});
  // The nodes are in name order, so index 2 comes after silbo-a and silbo-b.
  EXPECT_EQ(recorder.Nodes()[2].DisplayText, "Silbo two");
  // This renewal has no wait of its own; an event from it that came after the next position is
  // taken would break the exact comparison of the following step.
  Announce(AnnouncementOf("silbo-live", "Silbo two", 60));

  // An announcer killed: offline after its TTL, removed after three.
  from = recorder.size();
  // The command keeps its node alive by itself. SIGKILL cannot be caught, so it gets no chance to
  // withdraw, and the node can leave by its TTL alone.
  ToolProcess announcer(
      ZEROCONFIG_CLI_PATH,
      {"announce", "--ttl", "1", "--host", "far.example", kType, "silbo-kill", "7701"},
      {"ORVA_BUS_URL=" + bus_.url()});
  ExpectStep(recorder, from, {{WatchEvent::Added, "silbo-kill"}});
  from = recorder.size();
  announcer.Signal(SIGKILL);
  ExpectStep(recorder, from, {{WatchEvent::Offline, "silbo-kill"}});
  // silbo-kill sorts before silbo-live, so it now has index 2.
  EXPECT_FALSE(recorder.Nodes()[2].IsOnline);
  from = recorder.size();
  ExpectStep(recorder, from, {{WatchEvent::Removed, "silbo-kill"}});

  // Withdrawn.
  from = recorder.size();
  Withdraw("silbo-live");
  ExpectStep(recorder, from, {{WatchEvent::Removed, "silbo-live"}});

  // The nodes file reloaded: one node changed, one added, one gone.
  from = recorder.size();
  std::string reloaded = NodesFile(kType, {"silbo-a", "silbo-c"});
  // The 15 characters are the length of "silbo-a.example". The name stays and the host differs,
  // which makes this a change and not a removal with an addition. If the text were not found,
  // replace would throw.
  reloaded.replace(reloaded.find("silbo-a.example"), 15, "silbo-a.example.org");
  files_.Write("nodes.json", reloaded);
  // The file is complete before the signal, since the signal is what makes the running service
  // read it again.
  service_->Signal(SIGHUP);
  // Changes and additions come in the order of the file, and removals after them.
  ExpectStep(recorder, from,
             {{WatchEvent::Changed, "silbo-a"},
              {WatchEvent::Added, "silbo-c"},
              {WatchEvent::Removed, "silbo-b"}});
  // None of the steps, the reload included, may put the watch out of sync.
  EXPECT_EQ(recorder.Count(WatchEvent::LostSync), 0u);
}

TEST_F(WatchTest, WithoutARegistryTheFileNodesAndTheirReloadAreWatched) {
  StartService(false);
  WatchRecorder recorder;
  const Watch watch(kType, recorder.Handler());
  ExpectFileNodesInSync(recorder);
  const std::size_t from = recorder.size();
  files_.Write("nodes.json", NodesFile(kType, {"silbo-b"}));
  service_->Signal(SIGHUP);
  // silbo-b is in both files unchanged, so it must make no event.
  ExpectStep(recorder, from, {{WatchEvent::Removed, "silbo-a"}});
}

// The voluntary context switches of the watches' thread so far; -1 while
// there is none.
long WatchThreadWakes() {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (!std::getline(comm, name) || name != "zc-watch") continue;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("voluntary_ctxt_switches:")) return std::stol(line.substr(24));
    }
  }
  return -1;
}

// A watch in sync costs its thread a wake for each message that comes (the
// service's beat, once a second) and for the clocks those set, not a look
// every so often. In real time: the beats are a real service's.
TEST_F(WatchTest, AWatchInSyncWakesItsThreadOnlyForWhatArrivesInRealTime) {
  StartService(true);
  WatchRecorder recorder;
  const Watch watch(kType, recorder.Handler());
  ExpectFileNodesInSync(recorder);
  const long before = WatchThreadWakes();
  ASSERT_GE(before, 0);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  // Three beats, each perhaps a wake or two; a look every 100 ms is thirty.
  EXPECT_LE(WatchThreadWakes() - before, 12);
}

// Watches of one type are told a change, and those that join it in sync its
// nodes, from the one node held for them all, not each from a copy of its
// own: a thousand watches of a type cost its nodes once.
TEST_F(WatchTest, WatchesOfOneTypeAreToldFromOneNodeHeldForAll) {
  StartService(true);
  constexpr std::size_t kWatches = 3;
  std::mutex mutex;
  std::size_t in_sync = 0;
  // Where the DisplayText each watch was handed lies: with the change, and
  // as a node present when it joined.
  std::vector<const void*> told;
  std::vector<const void*> joined;
  std::vector<Watch> joiners;
  Watch::Handler handler;
  handler = [&](WatchEvent event, const ServiceNode& node) {
    const std::lock_guard lock(mutex);
    if (event == WatchEvent::InSync) ++in_sync;
    if (event == WatchEvent::Added) {
      told.push_back(node.DisplayText.data());
      // Started together from the thread that runs the handlers, so that
      // they join before any of them has been told the nodes.
      if (told.size() == 1) {
        for (std::size_t i = 0; i < kWatches; ++i) joiners.emplace_back(kType, handler);
      }
    }
    if (event == WatchEvent::Present && node.ServiceName == "silbo-shared") {
      joined.push_back(node.DisplayText.data());
    }
  };
  std::vector<Watch> watches;
  for (std::size_t i = 0; i < kWatches; ++i) watches.emplace_back(kType, handler);
  const auto reached = [&](const auto& done) {
    return Eventually(
        [&] {
          const std::lock_guard lock(mutex);
          return done();
        },
        10s);
  };
  ASSERT_TRUE(reached([&] { return in_sync == kWatches; }));
  // Longer than std::string holds in itself, so that a copy has its own.
  Announce(AnnouncementOf("silbo-shared", "a display text longer than a short string", 60));
  ASSERT_TRUE(reached([&] { return told.size() == kWatches && in_sync == 2 * kWatches; }));
  const std::lock_guard lock(mutex);
  EXPECT_THAT(told, ::testing::Each(told.front()));
  ASSERT_EQ(joined.size(), kWatches);
  EXPECT_THAT(joined, ::testing::Each(joined.front()));
}

// The watch's own decision: a service silent for three beats by the clock
// loses the watches their sync, and its next beat brings a sync again.
TEST_F(WatchTest, AServiceSilentForThreeBeatsIsALostSyncThenInSyncOnceItBeatsAgain) {
  const ScopedLibraryTestClock clock;
  StartService(true);
  WatchRecorder recorder;
  const Watch watch(kType, recorder.Handler());
  ExpectFileNodesInSync(recorder);
  const std::size_t from = recorder.size();
  service_->Signal(SIGSTOP);
  clock.Advance(std::chrono::milliseconds(4 * ORVA::ZeroConfig::kWatchBeatMs));  // past three
  const bool lost = recorder.WaitFor({WatchEvent::LostSync, ""}, from);
  service_->Signal(SIGCONT);
  ASSERT_TRUE(lost) << ::testing::PrintToString(recorder.EventsSince(from));
  ASSERT_TRUE(recorder.WaitFor({WatchEvent::InSync, ""}, from))
      << ::testing::PrintToString(recorder.EventsSince(from));
  EXPECT_EQ(recorder.Nodes(), Query());
}

TEST_F(WatchTest, ARestartedServiceIsALostSyncThenOnlyTheDifferences) {
  StartService(true);
  WatchRecorder recorder;
  const Watch watch(kType, recorder.Handler());
  ASSERT_TRUE(recorder.WaitFor({WatchEvent::InSync, ""}));
  Announce(AnnouncementOf("silbo-stays", "stays", 3600));
  Announce(AnnouncementOf("silbo-goes", "goes", 1));
  ASSERT_TRUE(recorder.WaitFor({WatchEvent::Offline, "silbo-goes"}));

  // While the service is away, a node of the file goes and the announced
  // one passes its three TTLs.
  service_->Signal(SIGTERM);
  EXPECT_EQ(service_->Wait(), 0) << service_->Stderr();
  const std::size_t from = recorder.size();
  ASSERT_TRUE(recorder.WaitFor({WatchEvent::LostSync, ""}, from));
  files_.Write("nodes.json", NodesFile(kType, {"silbo-a"}));
  StartService(true);
  ExpectStep(recorder, from,
             {{WatchEvent::LostSync, ""},
              {WatchEvent::Removed, "silbo-b"},
              {WatchEvent::Removed, "silbo-goes"},
              {WatchEvent::InSync, ""}});
}

TEST_F(WatchTest, TheCommandPrintsALineAnEventUntilSigtermAndFiltersOnIsLocal) {
  StartService(true);
  const std::vector<std::string> environment = {"ORVA_BUS_URL=" + bus_.url()};
  ToolProcess json(ZEROCONFIG_CLI_PATH, {"watch", "--json", kType}, environment);
  ToolProcess local(ZEROCONFIG_CLI_PATH, {"watch", "--local", kType}, environment);
  ToolProcess remote(ZEROCONFIG_CLI_PATH, {"watch", "--remote", kType}, environment);
  for (ToolProcess* watcher : {&json, &local, &remote}) {
    ASSERT_TRUE(
        Eventually([&] { return watcher->Stdout().find("in-sync") != std::string::npos; }, 10s))
        << watcher->Stdout() << watcher->Stderr();
  }
  // The file's nodes are local, an announced one on another host remote.
  Announce(AnnouncementOf("silbo-far", "far", 60));
  ASSERT_TRUE(Eventually(
      [&] { return remote.Stdout().find("added  silbo-far") != std::string::npos; }, 10s))
      << remote.Stdout();
  ASSERT_TRUE(Eventually([&] { return json.Stdout().find("\"added\"") != std::string::npos; }, 10s))
      << json.Stdout();
  for (ToolProcess* watcher : {&json, &local, &remote}) {
    watcher->Signal(SIGTERM);
    EXPECT_EQ(watcher->Wait(), 0) << watcher->Stderr();
  }

  std::vector<nlohmann::json> lines;
  std::istringstream out(json.Stdout());
  for (std::string line; std::getline(out, line);) lines.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(lines.size(), 4u) << json.Stdout();
  EXPECT_EQ(lines[0]["event"], "present");
  EXPECT_EQ(lines[0]["node"]["ServiceName"], "silbo-a");
  // The node as query --json gives it: Message as the JSON it holds.
  EXPECT_EQ(lines[0]["node"]["Message"], nlohmann::json({{"Name", "silbo-a"}}));
  const ToolProcess::Result query =
      ToolProcess::Run(ZEROCONFIG_CLI_PATH, {"query", "--json", kType}, environment);
  ASSERT_EQ(query.status, 0) << query.err;
  EXPECT_EQ(lines[0]["node"], nlohmann::json::parse(query.out).at(0));
  EXPECT_EQ(lines[2], nlohmann::json({{"event", "in-sync"}}));
  EXPECT_EQ(lines[3]["event"], "added");
  EXPECT_EQ(lines[3]["node"]["DisplayText"], "far");
  EXPECT_EQ(lines[3]["node"]["IsLocal"], false);

  EXPECT_EQ(local.Stdout(),
            "present  silbo-a  orva,Silbo  silbo-a.example  silbo-a.example  10.0.0.1  7400  yes  "
            "yes\n"
            "present  silbo-b  orva,Silbo  silbo-b.example  silbo-b.example  10.0.0.1  7400  yes  "
            "yes\n"
            "in-sync\n");
  EXPECT_EQ(remote.Stdout(),
            "in-sync\n"
            "added  silbo-far  orva,Silbo  far  far.example  10.0.7.1  7700  no  yes\n");
}

// In real time: the TTL that passes is the real service's.
TEST_F(WatchTest, ABusGoneLongerThanATtlIsALostSyncThenTheChangesMeanwhileInRealTime) {
  StartService(true);
  WatchRecorder recorder;
  const Watch watch(kType, recorder.Handler());
  ASSERT_TRUE(recorder.WaitFor({WatchEvent::InSync, ""}));
  Announce(AnnouncementOf("silbo-short", "short", 1));
  ASSERT_TRUE(recorder.WaitFor({WatchEvent::Added, "silbo-short"}));

  // Its TTL passes while the bus is away; the node is offline when the bus
  // is back, and gone after three TTLs.
  const std::size_t from = recorder.size();
  bus_.server().Stop();
  ASSERT_TRUE(recorder.WaitFor({WatchEvent::LostSync, ""}, from));
  std::this_thread::sleep_for(1500ms);
  bus_.server().Restart();
  ASSERT_TRUE(recorder.WaitFor({WatchEvent::InSync, ""}, from, 20s))
      << ::testing::PrintToString(recorder.EventsSince(from));
  ASSERT_TRUE(recorder.WaitFor({WatchEvent::Removed, "silbo-short"}, from, 20s))
      << ::testing::PrintToString(recorder.EventsSince(from));
  EXPECT_EQ(recorder.Nodes(), Query());
  const Events since = recorder.EventsSince(from);
  EXPECT_EQ(since.front(), (Seen{WatchEvent::LostSync, ""}));
  EXPECT_EQ(std::count(since.begin(), since.end(), Seen{WatchEvent::Removed, "silbo-short"}), 1);
}

// The same sequence through the C and the .NET forms: each probe prints
// "<event number> <name> <IsOnline>" a line and stops its watch after the
// sixth event.
TEST_F(WatchTest, TheCAndDotNetFormsReportTheSameSequence) {
  // Each entry is a program followed by its leading arguments; the .NET one is there only when the
  // build defines its path.
  std::vector<std::vector<std::string>> probes = {{ZEROCONFIG_C_WATCH_PROBE_PATH}};
#ifdef ZEROCONFIG_DOTNET_WATCH_PROBE_PATH
  probes.push_back({ZEROCONFIG_MONO_PATH, ZEROCONFIG_DOTNET_WATCH_PROBE_PATH});
#endif
  StartService(true);
  // Taken by value, as the loop takes the program off the front and adds the type and the number
  // of events to stop after.
  for (std::vector<std::string> command : probes) {
    const std::string program = command.front();
    command.erase(command.begin());
    command.insert(command.end(), {kType, "6"});
    ToolProcess probe(program, command, {"ORVA_BUS_URL=" + bus_.url()});
    const auto shows = [&probe](const std::string& line) {
      return Eventually([&] { return probe.Stdout().find(line) != std::string::npos; }, 20s);
    };
    // In sync carries no node, so its name is empty and two spaces stand between the numbers.
    ASSERT_TRUE(shows("1  0\n")) << program << probe.Stdout() << probe.Stderr();
    Announce(AnnouncementOf("silbo-form", "one", 60));
    ASSERT_TRUE(shows("2 silbo-form 1\n")) << program << probe.Stdout();
    Announce(AnnouncementOf("silbo-form", "two", 60));
    ASSERT_TRUE(shows("3 silbo-form 1\n")) << program << probe.Stdout();
    // Two present, in sync, added and changed are five events, so this removal is the sixth and
    // ends the probe. It also leaves only the file's nodes for the next probe, which expects the
    // same output.
    Withdraw("silbo-form");
    EXPECT_EQ(probe.Wait(), 0) << program << probe.Stderr();
    // The removal line ends in 1 because it carries the node's last state, which was online.
    EXPECT_EQ(probe.Stdout(),
              "0 silbo-a 1\n"
              "0 silbo-b 1\n"
              "1  0\n"
              "2 silbo-form 1\n"
              "3 silbo-form 1\n"
              "6 silbo-form 1\n")
        << program;
  }
}

// A forked child runs none of the handlers of the watches it inherits,
// destroys them at once, and follows the type with watches of its own; the
// parent's watch goes on.
TEST_F(WatchTest, AForkedChildKeepsOutOfItsInheritedWatchAndWatchesOnItsOwn) {
  StartService(true);
  const ToolProcess::Result result =
      ToolProcess::Run(ZEROCONFIG_WATCH_FORK_PROBE_PATH, {}, {"ORVA_BUS_URL=" + bus_.url()});
  // The probe also exits with 0 when its child failed or hung, so the output decides. "child 10",
  // for instance, means that the child's own watch did not get in sync, and a child ended by
  // signal 11 would show as 139.
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "child 0\nparent saw Added Removed\n") << service_->Stderr();
}

// A watch of a type whose nodes outgrow one bus message syncs in parts: at
// its start, and again once the service restarted, with every node; so do
// the command and the C form.
TEST(WatchBusLimitTest, ASyncLargerThanABusMessageComesInParts) {
  const int saved = ORVA::ServiceBus::Controller::Client::gDefMSTimeOut;
  ORVA::ServiceBus::Controller::Client::gDefMSTimeOut = 2000;
  const NatsServer bus({}, "max_payload: 4096");
  const ScopedBusUrl url(bus.url());
  TempDirectory files;
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) names.push_back("silbo-" + std::to_string(i));
  const std::vector<std::string> arguments = {"--bus", bus.url(),
                                              files.Write("nodes.json", NodesFile(kType, names))};
  auto service = std::make_unique<ToolProcess>(ZEROCONFIG_SERVICE_PATH, arguments);
  ASSERT_TRUE(service->WaitForStderr("serving ZeroConfig.7094")) << service->Stderr();

  WatchRecorder recorder;
  const Watch watch(kType, recorder.Handler());
  ASSERT_TRUE(recorder.WaitFor({WatchEvent::InSync, ""}));
  EXPECT_EQ(recorder.Count(WatchEvent::Present), 40u);
  std::vector<ServiceNode> queried;
  EXPECT_EQ(ZeroConfig::Query(kType, queried), 40);
  EXPECT_EQ(recorder.Nodes(), ByName(queried));
  const auto probe =
      ToolProcess::Run(ZEROCONFIG_C_WATCH_PROBE_PATH, {kType, "41"}, {"ORVA_BUS_URL=" + bus.url()});
  EXPECT_EQ(probe.status, 0) << probe.err;
  EXPECT_EQ(Occurrences(probe.out, "\n0 silbo-"), 39u) << probe.out;
  EXPECT_NE(probe.out.find("\n1  0\n"), std::string::npos) << probe.out;
  ToolProcess watching(ZEROCONFIG_CLI_PATH, {"watch", kType}, {"ORVA_BUS_URL=" + bus.url()});
  ASSERT_TRUE(
      Eventually([&] { return watching.Stdout().find("in-sync") != std::string::npos; }, 10s))
      << watching.Stderr();
  EXPECT_NE(watching.Stdout().find("silbo-39"), std::string::npos) << watching.Stdout();

  service->Signal(SIGTERM);
  EXPECT_EQ(service->Wait(), 0);
  const std::size_t from = recorder.size();
  service = std::make_unique<ToolProcess>(ZEROCONFIG_SERVICE_PATH, arguments);
  ASSERT_TRUE(service->WaitForStderr("serving ZeroConfig.7094")) << service->Stderr();
  ASSERT_TRUE(recorder.WaitFor({WatchEvent::InSync, ""}, from, 15s));
  EXPECT_EQ(recorder.EventsSince(from),
            (Events{{WatchEvent::LostSync, ""}, {WatchEvent::InSync, ""}}));
  EXPECT_EQ(watch.refusal(), ORVA::ZeroConfig::QueryOutcome::Answered);
  watching.Signal(SIGTERM);
  EXPECT_EQ(watching.Wait(), 0) << watching.Stderr();
  ORVA::ServiceBus::Controller::Client::gDefMSTimeOut = saved;
}

// A service that knows no answers in parts refuses a sync larger than one
// bus message. The refused sync is a LostSync whose reason names the size,
// for a watch that was in sync before the service was replaced and for one
// started afterwards, which reports nothing else; the command exits naming
// the size, and one that was watching prints the reason on its lost-sync
// line. Once the nodes come again the watch syncs, its refusal over.
TEST(WatchBusLimitTest, ARefusedSyncIsALostSyncThatNamesTheSize) {
  const int saved = ORVA::ServiceBus::Controller::Client::gDefMSTimeOut;
  ORVA::ServiceBus::Controller::Client::gDefMSTimeOut = 2000;
  const NatsServer bus;
  const ScopedBusUrl url(bus.url());
  TempDirectory files;
  const std::string nodes_file = files.Write("nodes.json", NodesFile(kType, {"silbo-0"}));
  const std::vector<std::string> arguments = {"--bus", bus.url(), nodes_file};
  auto service = std::make_unique<ToolProcess>(ZEROCONFIG_SERVICE_PATH, arguments);
  ASSERT_TRUE(service->WaitForStderr("serving ZeroConfig.7094")) << service->Stderr();

  // A watch and the reasons its handler read at its LostSync events.
  struct Reasons {
    WatchRecorder recorder;
    std::mutex mutex;
    std::vector<std::string> told;
    std::optional<Watch> watch;  // last: stops before what its handler uses
    void Start() {
      // The handler waits until the watch is set.
      const std::lock_guard lock(mutex);
      watch.emplace(kType, [this](WatchEvent event, const ServiceNode& node) {
        if (event == WatchEvent::LostSync) {
          const std::lock_guard told_lock(mutex);
          told.push_back(watch->reason());
        }
        recorder.Record(event, node);
      });
    }
    std::vector<std::string> Told() {
      const std::lock_guard lock(mutex);
      return told;
    }
  };
  Reasons early;
  early.Start();
  ASSERT_TRUE(early.recorder.WaitFor({WatchEvent::InSync, ""}));
  ToolProcess watching(ZEROCONFIG_CLI_PATH, {"watch", kType}, {"ORVA_BUS_URL=" + bus.url()});
  ASSERT_TRUE(
      Eventually([&] { return watching.Stdout().find("in-sync") != std::string::npos; }, 10s))
      << watching.Stderr();
  // In its place a service that refuses the sync as too large for a message.
  service->Signal(SIGTERM);
  EXPECT_EQ(service->Wait(), 0);
  const std::size_t from = early.recorder.size();
  constexpr char kRefusal[] =
      R"({"Refused":"AnswerTooLarge","Nodes":40,"Bytes":9013,"MaxPayload":4096})";
  std::optional<Responder> refusing_syncs;
  std::optional<Responder> refusing_queries;
  refusing_syncs.emplace(bus.url(), ORVA::ZeroConfig::kWatchSyncSubject,
                         Responder::Answer(kRefusal), ORVA::ZeroConfig::kQueueGroup);
  refusing_queries.emplace(bus.url(), ORVA::ZeroConfig::kQuerySubject, Responder::Answer(kRefusal),
                           ORVA::ZeroConfig::kQueueGroup);
  const auto cli =
      ToolProcess::Run(ZEROCONFIG_CLI_PATH, {"watch", kType}, {"ORVA_BUS_URL=" + bus.url()});
  EXPECT_EQ(cli.status, 3) << cli.err;
  EXPECT_NE(cli.err.find("answer of 40 nodes in "), std::string::npos) << cli.err;
  EXPECT_EQ(cli.out, "");

  ASSERT_TRUE(Eventually([&] { return early.Told().size() == 2; }, 15s)) << service->Stderr();
  // The refusals after the first go untold.
  EXPECT_EQ(early.recorder.EventsSince(from),
            (Events{{WatchEvent::LostSync, ""}, {WatchEvent::LostSync, ""}}));
  EXPECT_EQ(early.watch->refusal(), ORVA::ZeroConfig::QueryOutcome::AnswerTooLarge);
  // Alone on its type, the new watch asks the service itself.
  early.watch.reset();
  Reasons late;
  late.Start();
  ASSERT_TRUE(late.recorder.WaitFor({WatchEvent::LostSync, ""}));
  EXPECT_EQ(late.recorder.Events(), (Events{{WatchEvent::LostSync, ""}}));
  EXPECT_EQ(early.Told().front(), "");
  const std::string reason = late.Told().front();
  EXPECT_EQ(early.Told().back(), reason);
  EXPECT_THAT(reason, ::testing::MatchesRegex(
                          "the service refused to send its answer of 40 nodes in 9013 bytes, "
                          "more than the bus's maximum message size of 4096 bytes"));
  EXPECT_EQ(late.watch->reason(), reason);
  // The C and .NET forms tell the same, each by its own name of it.
  std::vector<std::pair<std::vector<std::string>, std::string>> probes = {
      {{ZEROCONFIG_C_WATCH_PROBE_PATH}, "13"}};
#ifdef ZEROCONFIG_DOTNET_WATCH_PROBE_PATH
  probes.push_back({{ZEROCONFIG_MONO_PATH, ZEROCONFIG_DOTNET_WATCH_PROBE_PATH}, "AnswerTooLarge"});
#endif
  for (auto& [command, refusal] : probes) {
    const std::string program = command.front();
    command.erase(command.begin());
    command.insert(command.end(), {kType, "1"});
    const auto probe = ToolProcess::Run(program, command, {"ORVA_BUS_URL=" + bus.url()});
    EXPECT_EQ(probe.status, 0) << program << probe.err;
    EXPECT_EQ(probe.out, "7  0\nrefused " + refusal + " " + reason + "\n") << program;
  }
  ASSERT_TRUE(Eventually([&] { return watching.Stdout().find(reason) != std::string::npos; }, 10s));
  EXPECT_NE(watching.Stdout().find("\nlost-sync\nlost-sync  " + reason + "\n"), std::string::npos)
      << watching.Stdout();

  refusing_syncs.reset();
  refusing_queries.reset();
  service = std::make_unique<ToolProcess>(ZEROCONFIG_SERVICE_PATH, arguments);
  ASSERT_TRUE(service->WaitForStderr("serving ZeroConfig.7094")) << service->Stderr();
  ASSERT_TRUE(late.recorder.WaitFor({WatchEvent::InSync, ""}, 0, 15s));
  EXPECT_EQ(late.recorder.Events(), (Events{{WatchEvent::LostSync, ""},
                                            {WatchEvent::Present, "silbo-0"},
                                            {WatchEvent::InSync, ""}}));
  EXPECT_EQ(late.watch->refusal(), ORVA::ZeroConfig::QueryOutcome::Answered);
  EXPECT_EQ(late.watch->reason(), "");
  EXPECT_EQ(late.Told().size(), 1u);
  ASSERT_TRUE(Eventually(
      [&] {
        const std::string out = watching.Stdout();
        return out.find("in-sync", out.find(reason)) != std::string::npos;
      },
      15s))
      << watching.Stdout();
  watching.Signal(SIGTERM);
  EXPECT_EQ(watching.Wait(), 0) << watching.Stderr();
  ORVA::ServiceBus::Controller::Client::gDefMSTimeOut = saved;
}

// A bus that lets its watcher follow one type only: a watch of another type
// is refused, naming that type's subject, and the watch of the permitted
// type goes on.
TEST(WatchRefusalTest, ARefusedTypeEndsOnlyItsOwnWatches) {
  const std::string permitted = ORVA::ZeroConfig::WatchSubject(kType);
  const NatsServer bus({}, R"(authorization { users: [
    {user: service, password: service-secret}
    {user: watcher, password: watcher-secret, permissions: {publish: [">"],
     subscribe: [")" + std::string(ORVA::ZeroConfig::kInboxStart) +
                               R"(>", ")" + ORVA::ZeroConfig::kWatchBeatSubject + R"(", ")" +
                               permitted + R"("]}}
  ]})");
  const std::string at = "@127.0.0.1:" + std::to_string(bus.port());
  TempDirectory files;
  const ToolProcess service(ZEROCONFIG_SERVICE_PATH,
                            {"--bus", "nats://service:service-secret" + at,
                             files.Write("nodes.json", NodesFile(kType, {"silbo-a"}))});
  ASSERT_TRUE(service.WaitForStderr("serving ZeroConfig.7094")) << service.Stderr();
  const ScopedBusUrl url("nats://watcher:watcher-secret" + at);

  WatchRecorder followed;
  const Watch watch(kType, followed.Handler());
  ASSERT_TRUE(followed.WaitFor({WatchEvent::InSync, ""}));
  WatchRecorder refused;
  const Watch other("orva,Kelvo", refused.Handler());
  ASSERT_TRUE(refused.WaitFor({WatchEvent::Refused, ""}));
  EXPECT_EQ(other.reason(), "the bus refused the subscription to \"" +
                                ORVA::ZeroConfig::WatchSubject("orva,Kelvo") + "\"");
  // A watch started after the refusal follows the permitted type as well.
  WatchRecorder later;
  const Watch again(kType, later.Handler());
  ASSERT_TRUE(later.WaitFor({WatchEvent::InSync, ""}));
  const Events started = {{WatchEvent::Present, "silbo-a"}, {WatchEvent::InSync, ""}};
  EXPECT_EQ(followed.Events(), started);
  EXPECT_EQ(later.Events(), started);
  EXPECT_EQ(watch.refusal(), ORVA::ZeroConfig::QueryOutcome::Answered);
}

TEST_F(WatchTest, ATypeTooLongToNameASubjectIsWatchedAndBreaksNoConnection) {
  // Its name in hexadecimal would be a subject far longer than the server
  // takes, which closes the connection that sends it.
  const std::string long_type(3000, 't');
  const auto write_nodes = [&](const std::string& long_node) {
    nlohmann::json nodes = nlohmann::json::parse(NodesFile(kType, {"silbo-a", "silbo-b"}));
    nodes.push_back(nlohmann::json::parse(NodesFile(long_type, {long_node}))[0]);
    files_.Write("nodes.json", nodes.dump());
  };
  write_nodes("long-1");
  StartService(false);
  WatchRecorder recorder;
  const Watch watch(long_type, recorder.Handler());
  ASSERT_TRUE(recorder.WaitFor({WatchEvent::InSync, ""}))
      << ::testing::PrintToString(recorder.Events());
  EXPECT_EQ(recorder.Events(), (Events{{WatchEvent::Present, "long-1"}, {WatchEvent::InSync, ""}}));
  const long connections = bus_.server().TotalConnections();

  // The service tells the change on the type's subject, and the process's
  // queries share the watch's connection meanwhile.
  const std::size_t from = recorder.size();
  write_nodes("long-2");
  service_->Signal(SIGHUP);
  ASSERT_TRUE(recorder.WaitFor({WatchEvent::Removed, "long-1"}, from))
      << ::testing::PrintToString(recorder.EventsSince(from));
  EXPECT_EQ(recorder.EventsSince(from),
            (Events{{WatchEvent::Added, "long-2"}, {WatchEvent::Removed, "long-1"}}));
  EXPECT_EQ(Query().size(), 2u);
  EXPECT_EQ(bus_.server().TotalConnections(), connections);
}

// On a bus where anyone may publish, anyone may tell a watcher changes in
// the instance's name; a watcher so misled resynchronises once its numbers
// disagree with the instance's: with a beat when it took numbers the
// instance has not reached, with the instance's next change of the type
// otherwise.
TEST_F(WatchTest, ForgedChangesAreUndoneByTheInstancesBeatsOrItsNextChange) {
  struct Case {
    const char* what;
    int other_changes;        // made by the instance after the forgery
    const char* real_change;  // of the watched type, then; none when null
  };
  const std::vector<Case> cases = {
      {"numbers ahead of the instance", 0, nullptr},
      {"numbers the instance reaches too", 3, "real-1"},
  };
  StartService(true);
  natsConnection* raw = nullptr;
  ASSERT_EQ(natsConnection_ConnectTo(&raw, bus_.url().c_str()), NATS_OK);
  const std::unique_ptr<natsConnection, decltype(&natsConnection_Destroy)> forger(
      raw, &natsConnection_Destroy);
  int announced = 0;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    WatchRecorder recorder;
    const Watch watch(kType, recorder.Handler());
    ASSERT_TRUE(recorder.WaitFor({WatchEvent::InSync, ""}));
    // What a sync tells anyone who asks.
    const nlohmann::json sync = nlohmann::json::parse(
        BusRequest(bus_.url(), ORVA::ZeroConfig::kWatchSyncSubject, QueryRequest(kType)));
    const std::string instance = sync["Instance"];
    const std::uint64_t seq = sync["Seq"];
    const auto forge = [&](std::uint64_t number, const std::string& name, bool removed) {
      const nlohmann::json change = {
          {"Instance", instance},
          {"Seq", number},
          {"Prev", number - 1},
          {"Removed", removed},
          {"File", true},
          {"ZeroConfig",
           {{"Node", nlohmann::json::array({{{"ServiceType", kType}, {"ServiceName", name}}})}}}};
      ASSERT_EQ(
          natsConnection_PublishString(forger.get(), ORVA::ZeroConfig::WatchSubject(kType).c_str(),
                                       change.dump().c_str()),
          NATS_OK);
    };
    const std::size_t from = recorder.size();
    forge(seq + 1, "silbo-a", true);
    forge(seq + 2, "forged", false);
    ASSERT_TRUE(recorder.WaitFor({WatchEvent::Added, "forged"}, from));
    for (int i = 0; i < test.other_changes; ++i) {
      nlohmann::json other = AnnouncementOf("other-" + std::to_string(++announced), "o", 60);
      other["ServiceType"] = "orva,Quam";
      Announce(other);
    }
    if (test.real_change != nullptr) Announce(AnnouncementOf(test.real_change, "r", 60));
    ASSERT_TRUE(recorder.WaitFor({WatchEvent::LostSync, ""}, from))
        << ::testing::PrintToString(recorder.EventsSince(from));
    ASSERT_TRUE(recorder.WaitFor({WatchEvent::InSync, ""}, from + 3))
        << ::testing::PrintToString(recorder.EventsSince(from));
    EXPECT_EQ(recorder.Nodes(), Query());
    if (test.real_change != nullptr) Withdraw(test.real_change);
  }
}

TEST_F(WatchTest, TheCommandExitsWithOneWithoutABusOrAService) {
  // This test does not call StartService, so the second case has a running bus with nobody
  // answering on it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"nats://127.0.0.1:" + std::to_string(UnusedLoopbackPort()), "no bus at"},
      {bus_.url(), "no ZeroConfig peer on the bus"}};
  for (const auto& [url, reason] : cases) {
    const auto result = ToolProcess::Run(ZEROCONFIG_CLI_PATH, {"watch", "--timeout", "500", kType},
                                         {"ORVA_BUS_URL=" + url});
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.err.find(reason), std::string::npos) << result.err;
    // The reason goes to the error stream alone, so a reader of the events sees nothing.
    EXPECT_EQ(result.out, "");
  }
}

}  // namespace
}  // namespace zeroconfig::testing
