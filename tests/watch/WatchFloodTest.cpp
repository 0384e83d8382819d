// Watchers' syncs under a flood: syncs that wait together are served by one
// look at the registry's stream, and a client that sends syncs without pause
// is refused with a reason while another client's watch gets in sync.

#include <gtest/gtest.h>
#include <nats/nats.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <thread>

#include "protocol/BusProtocol.h"
#include "servicebus/Client.h"
#include "support/Eventually.h"
#include "support/JetStreamServer.h"
#include "support/QueryRequests.h"
#include "support/ScopedBusUrl.h"
#include "support/ServiceTexts.h"
#include "support/Subjects.h"
#include "support/TempDirectory.h"
#include "support/ToolProcess.h"
#include "support/WatchRecorder.h"
#include "zeroconfig/Watch.h"

namespace zeroconfig::testing {
namespace {

using namespace std::chrono_literals;
using ORVA::ZeroConfig::kWatchSyncSubject;
using ORVA::ZeroConfig::Watch;

constexpr char kType[] = "orva,Silbo";

using Connection = std::unique_ptr<natsConnection, decltype(&natsConnection_Destroy)>;

// Ends a subscription that answers may still be arriving for. nats.c looks up
// an arriving message's subscription without holding it, so a subscription
// unsubscribed and freed meanwhile is used after it is freed. Drained, the
// server sends it nothing more, what it already sent is delivered, and only
// then is the subscription removed and freed.
void DrainAndDestroy(natsSubscription* subscription) {
  constexpr std::int64_t kDrainWaitMs = 10000;
  natsSubscription_Drain(subscription);
  natsSubscription_WaitForDrainCompletion(subscription, kDrainWaitMs);
  natsSubscription_Destroy(subscription);
}
using Subscription = std::unique_ptr<natsSubscription, decltype(&DrainAndDestroy)>;

// Counts the answers to the syncs sent on the connection: snapshots and
// refusals.
struct Answers {
  std::atomic<long> snapshots{0};
  std::atomic<long> refusals{0};
  std::atomic<long> client_refusals{0};  // "too many syncs of this client"

  static void Take(natsConnection*, natsSubscription*, natsMsg* message, void* closure) {
    auto* answers = static_cast<Answers*>(closure);
    const std::string text(natsMsg_GetData(message),
                           static_cast<std::size_t>(natsMsg_GetDataLength(message)));
    if (text.find("\"Instance\"") != std::string::npos) {
      ++answers->snapshots;
    } else if (text.find("\"Accepted\":false") != std::string::npos) {
      ++answers->refusals;
      if (text.find("of this client") != std::string::npos) ++answers->client_refusals;
    }
    natsMsg_Destroy(message);
  }
};

class WatchFloodTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service_ = std::make_unique<ToolProcess>(
        ZEROCONFIG_SERVICE_PATH,
        std::vector<std::string>{"--bus", bus_.url(), "--registry", nodes_file_});
    ASSERT_TRUE(service_->WaitForStderr("serving ZeroConfig.Announce")) << service_->Stderr();
    natsConnection* raw = nullptr;
    ASSERT_EQ(natsConnection_ConnectTo(&raw, bus_.url().c_str()), NATS_OK);
    connection_.reset(raw);
    natsSubscription* subscription = nullptr;
    ASSERT_EQ(natsConnection_Subscribe(&subscription, connection_.get(), Inbox("flood.>").c_str(),
                                       &Answers::Take, &answers_),
              NATS_OK);
    subscription_.reset(subscription);
    ASSERT_EQ(natsConnection_Flush(connection_.get()), NATS_OK);
  }

  // Sends a sync for kType to be answered on `reply` (under _INBOX.flood.).
  void SendSync(const std::string& reply) const {
    const std::string request = QueryRequest(kType);
    natsConnection_PublishRequest(connection_.get(), kWatchSyncSubject, reply.c_str(),
                                  request.data(), static_cast<int>(request.size()));
  }

  // The JetStream API requests the server has taken.
  long JetStreamRequests() const {
    return nlohmann::json::parse(bus_.server().Monitor("/jsz"))["api"]["total"].get<long>();
  }

  JetStreamServer bus_;
  const ScopedBusUrl url_{bus_.url()};
  TempDirectory files_;
  const std::string nodes_file_ = files_.Write("nodes.json", NodesFile(kType, {"silbo-a"}));
  std::unique_ptr<ToolProcess> service_;
  Connection connection_{nullptr, &natsConnection_Destroy};
  Answers answers_;
  // Declared last: gone before the answers it counts into.
  Subscription subscription_{nullptr, &DrainAndDestroy};
};

TEST_F(WatchFloodTest, SyncsWaitingTogetherShareALookAtTheStream) {
  SendSync(Inbox("flood.warm.1"));
  ASSERT_TRUE(Eventually([&] { return answers_.snapshots == 1; }, 10s));
  const long before = JetStreamRequests();
  constexpr int kClients = 64;
  for (int i = 0; i < kClients; ++i) SendSync(Inbox("flood.c") + std::to_string(i) + ".1");
  natsConnection_Flush(connection_.get());
  ASSERT_TRUE(Eventually([&] { return answers_.snapshots == 1 + kClients; }, 10s))
      << answers_.snapshots << " snapshots, " << answers_.refusals << " refusals";
  // One request a sync until now; a round of waiting syncs needs one.
  EXPECT_LE(JetStreamRequests() - before, kClients / 4);
}

TEST_F(WatchFloodTest, AFloodingClientIsRefusedWhileAnotherWatchGetsInSync) {
  // Stopped and joined however the test ends.
  const std::jthread flood([this](const std::stop_token& stop) {
    for (long n = 0; !stop.stop_requested(); ++n) SendSync(Inbox("flood.one.") + std::to_string(n));
  });
  ASSERT_TRUE(Eventually([&] { return answers_.client_refusals > 0; }, 20s));
  WatchRecorder recorder;
  {
    const Watch watch(kType, recorder.Handler());
    EXPECT_TRUE(recorder.WaitFor({WatchEvent::InSync, ""}, 0, 20s));
  }
  EXPECT_EQ(recorder.Count(WatchEvent::LostSync), 0u);
}

}  // namespace
}  // namespace zeroconfig::testing
