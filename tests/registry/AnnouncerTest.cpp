// The process's one announcer against stand-in services that answer slowly
// or not at all, and a probe program at exit and across fork().

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "protocol/BusProtocol.h"
#include "servicebus/Client.h"
#include "support/Eventually.h"
#include "support/FakeServers.h"
#include "support/GatewayNode.h"
#include "support/JetStreamServer.h"
#include "support/LibraryTestClock.h"
#include "support/ProcessUsage.h"
#include "support/Responder.h"
#include "support/ScopedBusUrl.h"
#include "support/ScopedTimeOut.h"
#include "support/ToolProcess.h"
#include "zeroconfig/Announcement.h"
#include "zeroconfig/Client.h"
#include "zeroconfig/ZeroConfig.h"

namespace zeroconfig::testing {
namespace {

using namespace std::chrono_literals;
using ORVA::ZeroConfig::Announcement;
using ORVA::ZeroConfig::Client;
using ORVA::ZeroConfig::ClientOptions;
using ORVA::ZeroConfig::ServiceNode;
using ORVA::ZeroConfig::ZeroConfig;
using Clock = std::chrono::steady_clock;

constexpr char kType[] = "orva,Silbo";

// A stand-in service that takes every announcement at once, except those of
// the node named "slow", which it never answers, and notes when each
// announcement of `noted` came.
class StandInService {
 public:
  StandInService(const std::string& url, std::string noted)
      : noted_(std::move(noted)),
        announcements_(url, ORVA::ZeroConfig::kAnnounceSubject,
                       [this](const ReceivedMessage& message) { return Answer(message); }),
        withdrawals_(url, ORVA::ZeroConfig::kWithdrawSubject,
                     Responder::Answer(R"({"Accepted":true})")) {}

  std::vector<Clock::time_point> Arrivals() const {
    const std::lock_guard lock(mutex_);
    return arrivals_;
  }

 private:
  std::optional<std::string> Answer(const ReceivedMessage& message) {
    const std::string name = nlohmann::json::parse(message.payload).value("ServiceName", "");
    if (name == noted_) {
      const std::lock_guard lock(mutex_);
      arrivals_.push_back(Clock::now());
    }
    if (name == "slow") return std::nullopt;
    return R"({"Accepted":true})";
  }

  const std::string noted_;
  mutable std::mutex mutex_;
  std::vector<Clock::time_point> arrivals_;
  Responder announcements_;
  Responder withdrawals_;
};

TEST(AnnouncerTest, AnUnansweredNodeOrAnUnreachableBusHoldsUpNoOtherRenewal) {
  NatsServer server;
  const StandInService service(server.url(), "prompt");
  // Every request may wait the whole time-out, which is longer than the
  // renewal period of the prompt node.
  const ScopedTimeOut time_out(4000);
  const ScopedLibraryTestClock clock;
  constexpr auto kTtl = 3s;

  const BlackHole unreachable;
  std::optional<Announcement> lost;
  {
    // A bus whose dial takes the whole time-out, every time.
    const ScopedBusUrl url("nats://127.0.0.1:" + std::to_string(unreachable.port()));
    lost.emplace(NodeNamed("lost"), kTtl);
  }
  const ScopedBusUrl url(server.url());
  const Announcement slow(NodeNamed("slow"), kTtl);
  const Announcement prompt(NodeNamed("prompt"), kTtl);
  ASSERT_EQ(prompt.WaitForAnswer(5s), Announcement::State::Announced) << prompt.reason();
  // Three TTLs, a renewal period at a time: each brings the prompt node's
  // renewal while the slow one awaits its answer and the lost one its dial.
  constexpr auto kRenewal = kTtl / 3;
  for (std::size_t renewal = 1; renewal <= 9; ++renewal) {
    clock.Advance(kRenewal);
    ASSERT_TRUE(Eventually([&] { return service.Arrivals().size() > renewal; }, 10s))
        << "renewal " << renewal << " held up";
  }
  EXPECT_EQ(prompt.state(), Announcement::State::Announced);
  EXPECT_EQ(slow.state(), Announcement::State::Retrying);
  EXPECT_NE(slow.reason().find("no answer"), std::string::npos) << slow.reason();
  EXPECT_TRUE(Eventually([&] { return lost->state() == Announcement::State::Retrying; }, 10s));
}

TEST(AnnouncerTest, ANodeWhoseRenewalIsNotTakenWithinItsTtlNoLongerReportsAnnounced) {
  // The service takes the first announcement and leaves every renewal
  // unanswered, each for a time-out longer than the TTL: from one TTL after
  // the accepted announcement left, the service may show the node offline.
  NatsServer server;
  std::atomic<int> answered{0};
  const Responder announcements(server.url(), ORVA::ZeroConfig::kAnnounceSubject,
                                [&answered](const ReceivedMessage&) -> std::optional<std::string> {
                                  if (answered++ == 0) return R"({"Accepted":true})";
                                  return std::nullopt;
                                });
  const ScopedTimeOut time_out(4000);
  const ScopedBusUrl url(server.url());
  const ScopedLibraryTestClock clock;
  constexpr auto kTtl = 1s;
  const Announcement announcement(NodeNamed("lagging"), kTtl);
  ASSERT_EQ(announcement.WaitForAnswer(5s), Announcement::State::Announced)
      << announcement.reason();
  // Its renewal leaves, and stays unanswered past the TTL.
  clock.Advance(kTtl / 2);
  ASSERT_TRUE(Eventually([&answered] { return answered >= 2; }, 10s));
  clock.Advance(kTtl);
  EXPECT_EQ(announcement.state(), Announcement::State::Retrying);
  EXPECT_NE(announcement.reason().find("fell behind its TTL"), std::string::npos)
      << announcement.reason();
}

// A node destroyed and at once announced anew by a new object, its owner
// new, ends announced: its withdrawal never comes after the new
// announcement, whichever of two instances of the service takes each. In
// real time: a withdrawal that might come late is a real service's.
TEST(AnnouncerTest, ANodeAnnouncedAnewRightAfterItsDestructionStaysAnnouncedInRealTime) {
  JetStreamServer bus;
  ToolProcess first(ZEROCONFIG_SERVICE_PATH, {"--bus", bus.url(), "--registry"});
  ASSERT_TRUE(first.WaitForStderr("serving ZeroConfig.Announce")) << first.Stderr();
  ToolProcess second(ZEROCONFIG_SERVICE_PATH, {"--bus", bus.url(), "--registry"});
  ASSERT_TRUE(second.WaitForStderr("serving ZeroConfig.Announce")) << second.Stderr();
  const ScopedBusUrl url(bus.url());
  const ScopedTimeOut time_out(5000);

  // Every other object is destroyed as soon as it is made, its first
  // announcement perhaps under way, perhaps not yet sent.
  constexpr int kRounds = 30;
  std::optional<Announcement> current;
  for (int round = 0; round < kRounds; ++round) {
    ServiceNode node = NodeNamed("again");
    node.DisplayText = "round " + std::to_string(round);
    current.reset();
    current.emplace(node, 30s);
    if (round % 2 == 0 || round == kRounds - 1) {
      ASSERT_EQ(current->WaitForAnswer(10s), Announcement::State::Announced)
          << "round " << round << ": " << current->reason();
    }
  }
  const std::string last = "round " + std::to_string(kRounds - 1);
  const auto listed = [&last] {
    std::vector<ServiceNode> nodes;
    ZeroConfig::Query(kType, nodes);
    return nodes.size() == 1 && nodes[0].DisplayText == last && nodes[0].IsOnline;
  };
  EXPECT_TRUE(Eventually(listed, 10s)) << first.Stderr() << second.Stderr();
  // Still there once every earlier withdrawal has long been answered.
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(listed()) << first.Stderr() << second.Stderr();
  EXPECT_EQ(current->state(), Announcement::State::Announced) << current->reason();
}

constexpr char kAccepted[] = R"({"Accepted":true})";

// What becomes of a withdrawal by its first answer: one answered "try
// again", or not at all, is sent again; one refused for good is not. Each
// case announces through a client of its own, whose connection closes once
// the announcer is done with the node: nothing more can come after that.
TEST(AnnouncerTest, AWithdrawalAnsweredTryAgainOrNotAtAllIsSentAgain) {
  NatsServer server;
  const ScopedTimeOut time_out(1000);
  struct Case {
    const char* name;
    std::optional<std::string> first_answer;
    std::size_t withdrawals;
  };
  const Case cases[] = {
      {"try-again", R"({"Accepted":false,"Retry":true,"Reason":"busy"})", 2},
      {"unanswered", std::nullopt, 2},
      {"refused", R"({"Accepted":false,"Reason":"not the owner"})", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Responder announcements(server.url(), ORVA::ZeroConfig::kAnnounceSubject,
                                  Responder::Answer(kAccepted));
    std::atomic<int> answered{0};
    const Responder withdrawals(
        server.url(), ORVA::ZeroConfig::kWithdrawSubject,
        [&c, &answered](const ReceivedMessage&) -> std::optional<std::string> {
          if (answered++ == 0) return c.first_answer;
          return kAccepted;
        });
    const std::string connection = std::string("withdrawing ") + c.name;
    {
      ClientOptions options;
      options.Urls = server.url();
      options.Name = connection;
      Client client(options);
      const Announcement announcement(client, NodeNamed(c.name), 10s);
      ASSERT_EQ(announcement.WaitForAnswer(5s), Announcement::State::Announced)
          << announcement.reason();
    }
    EXPECT_TRUE(withdrawals.WaitForMessages(c.withdrawals, 10'000));
    EXPECT_TRUE(Eventually(
        [&] { return std::ranges::count(server.ConnectionNames(), connection) == 0; }, 10s));
    EXPECT_EQ(withdrawals.Received().size(), c.withdrawals);
  }
}

// Without a bus the destructor does not wait; the withdrawal goes when the
// bus is back within the time-out.
TEST(AnnouncerTest, WithoutABusTheDestructorReturnsAtOnceAndTheWithdrawalFollowsTheBus) {
  NatsServer server;
  const ScopedBusUrl url(server.url());
  // Far longer than the destructor may take.
  const ScopedTimeOut time_out(30'000);
  std::optional<Responder> announcements;
  announcements.emplace(server.url(), ORVA::ZeroConfig::kAnnounceSubject,
                        Responder::Answer(kAccepted));
  std::optional<Announcement> announcement;
  announcement.emplace(NodeNamed("unplugged"), 60s);
  ASSERT_EQ(announcement->WaitForAnswer(5s), Announcement::State::Announced)
      << announcement->reason();

  announcements.reset();
  server.Stop();
  // Once a query finds the bus gone, so has the announcer, on the same
  // connection.
  ASSERT_TRUE(Eventually(
      [] {
        std::vector<ServiceNode> nodes;
        ORVA::ZeroConfig::QueryOutcome outcome = ORVA::ZeroConfig::QueryOutcome::Answered;
        ZeroConfig::Query(kType, nodes, outcome);
        return outcome == ORVA::ZeroConfig::QueryOutcome::NoBus;
      },
      20s));
  const auto destroying = Clock::now();
  announcement.reset();
  EXPECT_LT(Clock::now() - destroying, 10s);

  server.Restart();
  const Responder withdrawals(server.url(), ORVA::ZeroConfig::kWithdrawSubject,
                              Responder::Answer(kAccepted));
  EXPECT_TRUE(withdrawals.WaitForMessages(1, 25'000));
}

// The probe's nodes the service lists.
std::vector<std::string> ProbeNodes() {
  std::vector<ServiceNode> nodes;
  ZeroConfig::Query("orva,Drevo", nodes);
  std::vector<std::string> names;
  for (const ServiceNode& node : nodes) names.push_back(node.ServiceName);
  return names;
}

class AnnouncementProbeTest : public ::testing::Test {
 protected:
  AnnouncementProbeTest() : service_(ZEROCONFIG_SERVICE_PATH, {"--bus", bus_.url(), "--registry"}) {
    EXPECT_TRUE(service_.WaitForStderr("serving ZeroConfig.Announce")) << service_.Stderr();
  }

  ToolProcess::Result RunProbe(const std::string& mode) {
    return ToolProcess::Run(ZEROCONFIG_ANNOUNCEMENT_PROBE_PATH, {mode},
                            {"ORVA_BUS_URL=" + bus_.url()});
  }

  JetStreamServer bus_;
  ToolProcess service_;
};

TEST_F(AnnouncementProbeTest, AStaticAnnouncementWithdrawsAtExitWithoutAborting) {
  const ScopedBusUrl url(bus_.url());
  for (int run = 0; run < 10; ++run) {
    const ToolProcess::Result result = RunProbe("exit");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "announced\n");
    EXPECT_EQ(result.err, "");
    // Its withdrawal reached the server before it ended; the node stays
    // listed for three TTLs (90 s) otherwise.
    EXPECT_TRUE(Eventually([] { return ProbeNodes().empty(); }, 10s));
  }
}

TEST_F(AnnouncementProbeTest,
       AForkedChildLeavesInheritedAnnouncementsToItsParentAndAnnouncesItsOwn) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer starts no threads after a fork";
#endif
  const ToolProcess::Result result = RunProbe("fork");
  ASSERT_EQ(result.status, 0) << result.err;
  // The child withdrew only its own node; the parent still renews both of
  // its nodes and withdraws them as it ends.
  EXPECT_EQ(result.out,
            "announced\nchild 0\nparent's announced\nlisted probe-inherited probe-static\n");
  // A leak checker's exit in the child may note the parent's threads it
  // cannot find; nothing else may come.
  EXPECT_EQ(result.err.find("ERROR"), std::string::npos) << result.err;
  const ScopedBusUrl url(bus_.url());
  EXPECT_TRUE(Eventually([] { return ProbeNodes().empty(); }, 10s));
}

}  // namespace
}  // namespace zeroconfig::testing
