// SIGTERM in the middle of a stream of announcements: the service stops
// taking them, and each one it took is answered before it exits, so that no
// announcer is left without its answer while its node may well be stored.

#include <gtest/gtest.h>
#include <nats/nats.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "RegistryHarness.h"
#include "protocol/BusProtocol.h"
#include "support/Eventually.h"
#include "support/JetStreamServer.h"
#include "support/Subjects.h"

namespace zeroconfig::testing {
namespace {

using namespace std::chrono_literals;

constexpr char kType[] = "orva,Mabri";
const std::string kReplyPrefix = Inbox("stop.");
// Renewals of one node: its writes run one after another, so its lane holds
// many when the signal comes.
constexpr char kName[] = "renewed";
// How many announcements may await their answer at once.
constexpr int kInFlight = 512;
// Answers to wait for before the signal, so that it comes mid-stream.
constexpr int kAnsweredBeforeStop = 300;

// What came back for each announcement, by its index (the last token of
// its reply subject): the service's answer, or the server's empty "no
// responders" status for one sent once the service no longer took any.
class Outcomes {
 public:
  static void OnReply(natsConnection*, natsSubscription*, natsMsg* message, void* closure) {
    const std::unique_ptr<natsMsg, decltype(&natsMsg_Destroy)> owned(message, &natsMsg_Destroy);
    const std::string subject = natsMsg_GetSubject(message);
    const int index = std::stoi(subject.substr(kReplyPrefix.size()));
    auto* const self = static_cast<Outcomes*>(closure);
    const std::lock_guard lock(self->mutex_);
    (natsMsg_GetDataLength(message) > 0 ? self->answered_ : self->not_taken_).insert(index);
  }

  int Answered() const {
    const std::lock_guard lock(mutex_);
    return static_cast<int>(answered_.size());
  }
  int Settled() const {
    const std::lock_guard lock(mutex_);
    return static_cast<int>(answered_.size() + not_taken_.size());
  }
  // The announcements below `sent` that got neither outcome.
  int Lost(int sent) const {
    const std::lock_guard lock(mutex_);
    int lost = 0;
    for (int index = 0; index < sent; ++index) {
      if (answered_.count(index) == 0 && not_taken_.count(index) == 0) ++lost;
    }
    return lost;
  }

 private:
  mutable std::mutex mutex_;
  std::set<int> answered_;
  std::set<int> not_taken_;
};

TEST(RegistryStopTest, EveryAnnouncementTakenIsAnsweredBeforeTheServiceExits) {
  JetStreamServer bus;
  const auto service = StartRegistryService(bus.url());
  ASSERT_NE(service, nullptr);

  natsConnection* raw = nullptr;
  ASSERT_EQ(natsConnection_ConnectTo(&raw, bus.url().c_str()), NATS_OK);
  const std::unique_ptr<natsConnection, decltype(&natsConnection_Destroy)> connection(
      raw, &natsConnection_Destroy);
  Outcomes outcomes;
  natsSubscription* raw_subscription = nullptr;
  ASSERT_EQ(natsConnection_Subscribe(&raw_subscription, raw, (kReplyPrefix + "*").c_str(),
                                     &Outcomes::OnReply, &outcomes),
            NATS_OK);
  const std::unique_ptr<natsSubscription, decltype(&natsSubscription_Destroy)> subscription(
      raw_subscription, &natsSubscription_Destroy);
  ASSERT_EQ(natsConnection_Flush(raw), NATS_OK);

  // Announces, never more than kInFlight unsettled, until told to stop.
  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  std::thread announcer([&] {
    for (int index = 0; !stop; ++index) {
      while (!stop && index - outcomes.Settled() >= kInFlight) std::this_thread::sleep_for(1ms);
      const std::string payload = AnnouncementOf(kType, kName, 600).dump();
      const std::string reply = kReplyPrefix + std::to_string(index);
      if (natsConnection_PublishRequest(raw, ORVA::ZeroConfig::kAnnounceSubject, reply.c_str(),
                                        payload.data(),
                                        static_cast<int>(payload.size())) != NATS_OK) {
        return;
      }
      ++sent;
    }
  });
  EXPECT_TRUE(Eventually([&] { return outcomes.Answered() >= kAnsweredBeforeStop; }, 30s));
  service->Signal(SIGTERM);
  const int status = service->Wait(30000);
  stop = true;
  announcer.join();
  EXPECT_EQ(status, 0) << service->Stderr();

  // Past the server's answer to a flush, each reply it had reaches the
  // handler before the subscription's drain ends.
  ASSERT_EQ(natsConnection_Flush(raw), NATS_OK);
  ASSERT_EQ(natsSubscription_Drain(raw_subscription), NATS_OK);
  ASSERT_EQ(natsSubscription_WaitForDrainCompletion(raw_subscription, 30000), NATS_OK);
  EXPECT_EQ(outcomes.Lost(sent), 0)
      << "of " << sent << " sent, " << outcomes.Answered() << " answered";
}

}  // namespace
}  // namespace zeroconfig::testing
