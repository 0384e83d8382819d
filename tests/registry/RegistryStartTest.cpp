// A registry service that starts on a bucket left by churn: hundreds of
// thousands of delete markers, as withdrawals of distinct names leave. It
// comes up and leaves no consumer of a failed try behind; the markers of its own withdrawals do not
// stay in the bucket.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "RegistryHarness.h"
#include "protocol/BusProtocol.h"
#include "servicebus/Client.h"
#include "support/Eventually.h"
#include "support/JetStreamServer.h"
#include "support/RegistryBucket.h"

namespace zeroconfig::testing {
namespace {

using namespace std::chrono_literals;
using Names = std::vector<std::string>;

constexpr char kType[] = "orva,Kelvo";
constexpr int kMarkers = 300000;

class RegistryStartTest : public ::testing::Test {
 protected:
  RegistryStartTest() { ORVA::ServiceBus::Controller::Client::gDefMSTimeOut = 2000; }
  ~RegistryStartTest() override { ORVA::ServiceBus::Controller::Client::gDefMSTimeOut = saved_; }

  const int saved_ = ORVA::ServiceBus::Controller::Client::gDefMSTimeOut;
};

nlohmann::json WithdrawalOf(const std::string& name) {
  return {{"ServiceType", kType}, {"ServiceName", name}};
}

TEST_F(RegistryStartTest, AStartOnHundredsOfThousandsOfDeleteMarkersAnswersAndLeavesOneConsumer) {
  JetStreamServer bus;
  {
    // The service makes the bucket as it always does.
    const auto first = StartRegistryService(bus.url());
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(Accepted(bus.url(), ORVA::ZeroConfig::kAnnounceSubject,
                         AnnouncementOf(kType, "kept", 3600)));
    first->Signal(SIGTERM);
    ASSERT_EQ(first->Wait(), 0) << first->Stderr();
  }
  RegistryBucket bucket(bus.url());
  Names withdrawn;
  for (int index = 0; index < kMarkers; ++index)
    withdrawn.push_back("gone-" + std::to_string(index));
  bucket.MarkRemoved(kType, withdrawn);
  const std::int64_t consumers_before = bucket.Consumers();
  EXPECT_EQ(consumers_before, 0);

  ToolProcess service(ZEROCONFIG_SERVICE_PATH, {"--bus", bus.url(), "--registry"});
  // The service serves once it has read the bucket, or gives up by itself
  // within its own bound on the load (30 s and the stream's scan): this
  // waits for its verdict, however long a loaded machine takes to read.
  ASSERT_TRUE(service.WaitForStderr(kServing, 60000)) << service.Stderr();
  EXPECT_EQ(NamesOf(bus.url(), kType), Names{"kept"}) << service.Stderr();
  // Its own watcher and nothing else: no try of the start left one behind.
  EXPECT_EQ(bucket.Consumers(), consumers_before + 1) << service.Stderr();
}

TEST_F(RegistryStartTest, TheDeleteMarkersOfWithdrawalsLeaveTheBucket) {
  JetStreamServer bus;
  const auto service = StartRegistryService(bus.url());
  ASSERT_NE(service, nullptr);
  RegistryBucket bucket(bus.url());
  ASSERT_TRUE(
      Accepted(bus.url(), ORVA::ZeroConfig::kAnnounceSubject, AnnouncementOf(kType, "kept", 3600)));
  for (int index = 0; index < 20; ++index) {
    const std::string name = "churned-" + std::to_string(index);
    ASSERT_TRUE(
        Accepted(bus.url(), ORVA::ZeroConfig::kAnnounceSubject, AnnouncementOf(kType, name, 3600)));
    ASSERT_TRUE(Accepted(bus.url(), ORVA::ZeroConfig::kWithdrawSubject, WithdrawalOf(name)));
  }
  // The kept node's value alone stays, once every instance has seen the
  // removals.
  EXPECT_TRUE(Eventually([&] { return bucket.Messages() == 1; }, 90s)) << bucket.Messages();
  EXPECT_EQ(NamesOf(bus.url(), kType), Names{"kept"});
}

}  // namespace
}  // namespace zeroconfig::testing
