// Watching a service type end to end: the reference service on a nats-server
// with JetStream of each test's own, changes made with announcements, the
// command-line announcer and reloads of the nodes file, and after each step
// the watcher's set compared with the library's query.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "servicebus/Client.h"
#include "support/JetStreamServer.h"
#include "support/NodeMatchers.h"
#include "support/ScopedBusUrl.h"
#include "support/ServiceTexts.h"
#include "support/TempDirectory.h"
#include "support/ToolProcess.h"
#include "support/WatchRecorder.h"
#include "zeroconfig/BusProtocol.h"
#include "zeroconfig/Watch.h"
#include "zeroconfig/ZeroConfig.h"

namespace zeroconfig::testing {
namespace {

using namespace std::chrono_literals;
using ORVA::ZeroConfig::Watch;
using ORVA::ZeroConfig::ZeroConfig;
using Events = std::vector<Seen>;

constexpr char kType[] = "orva,Silbo";
// The owner the raw announcements of a test share.
constexpr char kOwner[] = "0123456789abcdef0123456789abcdef";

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

class WatchTest : public ::testing::Test {
 protected:
  WatchTest() { ORVA::ServiceBus::Controller::Client::gDefMSTimeOut = 2000; }
  ~WatchTest() override { ORVA::ServiceBus::Controller::Client::gDefMSTimeOut = saved_; }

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
  EXPECT_EQ(recorder.Nodes()[2].DisplayText, "Silbo two");
  Announce(AnnouncementOf("silbo-live", "Silbo two", 60));

  // An announcer killed: offline after its TTL, removed after three.
  from = recorder.size();
  ToolProcess announcer(
      ZEROCONFIG_CLI_PATH,
      {"announce", "--ttl", "1", "--host", "far.example", kType, "silbo-kill", "7701"},
      {"ORVA_BUS_URL=" + bus_.url()});
  ExpectStep(recorder, from, {{WatchEvent::Added, "silbo-kill"}});
  from = recorder.size();
  announcer.Signal(SIGKILL);
  ExpectStep(recorder, from, {{WatchEvent::Offline, "silbo-kill"}});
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
  reloaded.replace(reloaded.find("silbo-a.example"), 15, "silbo-a.example.org");
  files_.Write("nodes.json", reloaded);
  service_->Signal(SIGHUP);
  ExpectStep(recorder, from,
             {{WatchEvent::Changed, "silbo-a"},
              {WatchEvent::Added, "silbo-c"},
              {WatchEvent::Removed, "silbo-b"}});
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
  ExpectStep(recorder, from, {{WatchEvent::Removed, "silbo-a"}});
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
  EXPECT_EQ(service_->Wait(), 0);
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

}  // namespace
}  // namespace zeroconfig::testing
