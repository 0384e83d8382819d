// The one subscription type of a bus connection: torn down while its subject
// floods, it calls its handler no more and leaves nats.c no freed
// subscription to deliver to, which the sanitizer builds would show.
#include <gtest/gtest.h>
#include <nats/nats.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/bus/BusConnection.h"
#include "platform/bus/BusSubscription.h"
#include "support/NatsServer.h"

namespace zeroconfig::testing {
namespace {

using ORVA::ServiceBus::Controller::BusConnection;
using ORVA::ServiceBus::Controller::BusMessage;
using ORVA::ServiceBus::Controller::ConnectionSettings;
using ORVA::ServiceBus::Controller::SendStatus;
using namespace std::chrono_literals;

constexpr char kFloodSubject[] = "flood.subject";

// A connection of its own that publishes to kFloodSubject until it goes.
class Flood {
 public:
  explicit Flood(const std::string& url) {
    EXPECT_EQ(natsConnection_ConnectTo(&connection_, url.c_str()), NATS_OK);
    thread_ = std::thread([this] {
      while (!stop_) {
        for (int i = 0; i < 100; ++i) natsConnection_PublishString(connection_, kFloodSubject, "x");
        natsConnection_FlushTimeout(connection_, 1000);
      }
    });
  }
  Flood(const Flood&) = delete;
  Flood& operator=(const Flood&) = delete;
  ~Flood() {
    stop_ = true;
    thread_.join();
    natsConnection_Destroy(connection_);
  }

 private:
  natsConnection* connection_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(BusSubscriptionTest, TornDownWhileItsSubjectFloodsItHearsNothingMore) {
  const NatsServer server;
  ConnectionSettings settings;
  settings.endpoints = {server.url()};
  settings.source_id = "Test.Flood";
  SendStatus failure = SendStatus::NotSent;
  const std::unique_ptr<BusConnection> connection =
      BusConnection::Open(settings, std::chrono::steady_clock::now() + 5s, failure);
  ASSERT_NE(connection, nullptr);
  const Flood flood(server.url());

  for (int round = 0; round < 500; ++round) {
    std::atomic<int> heard{0};
    std::atomic<bool> gone{false};
    std::atomic<bool> heard_after_teardown{false};
    auto subscription = connection->Subscribe(kFloodSubject, [&](const BusMessage&) {
      if (gone) heard_after_teardown = true;
      ++heard;
    });
    ASSERT_NE(subscription, nullptr);
    // Torn down as soon as the flood reaches it, so that messages are being
    // read for it at that moment.
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (heard == 0 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    ASSERT_GT(heard, 0);
    subscription.reset();
    gone = true;
    // Anything still on its way would be delivered by now.
    std::this_thread::sleep_for(1ms);
    ASSERT_FALSE(heard_after_teardown) << "round " << round;
  }
}

}  // namespace
}  // namespace zeroconfig::testing
