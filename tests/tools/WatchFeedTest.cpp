// The watch feed of the service forgets the numbers of a type whose nodes
// are all gone: announcing and withdrawing many distinct types leaves its
// memory where it was. Its beats follow its clock, each with the number of
// the last change.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <nats/nats.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "Catalog.h"
#include "Clock.h"
#include "Log.h"
#include "ServiceConnection.h"
#include "WatchFeed.h"
#include "protocol/BusProtocol.h"
#include "support/NatsServer.h"
#include "support/ProcessUsage.h"

namespace zeroconfig::service {
namespace {

// A clock that stands still but for what the test moves it by.
class StoppedClock final : public Clock {
 public:
  void Advance(std::chrono::nanoseconds by) { now_ns_ += by.count(); }
  std::int64_t NowNs() const override { return now_ns_; }
  std::int64_t FromBucket(std::int64_t created_ns) const override { return created_ns; }
  std::chrono::nanoseconds WaitBefore(std::int64_t) const override {
    return std::chrono::milliseconds(5);
  }

 private:
  std::atomic<std::int64_t> now_ns_{0};
};

using testing::HeapBytesInUse;
using testing::NatsServer;

// Tells the feed of `count` types, each one node announced and withdrawn.
void ChurnTypes(WatchFeed& feed, int first, int count) {
  for (int i = first; i < first + count; ++i) {
    Node node;
    node.ServiceType = "orva,ChurnedType-" + std::to_string(i);
    node.ServiceName = "churned";
    feed.OnRegistryChange(RegistryChange::Added, node);
    feed.OnRegistryChange(RegistryChange::Removed, node);
  }
}

TEST(WatchFeedTest, FiftyThousandTypesAnnouncedAndWithdrawnLeaveNothingBehind) {
  const NatsServer server;
  const int null_fd = open("/dev/null", O_WRONLY);
  {
    const Log log(true, null_fd);
    const Catalog catalog("");
    ServiceConnection bus({server.url()}, "watch-feed-test", log, [] {});
    const NoAnnouncedNodes announced;
    WatchFeed feed(bus, catalog, announced, log);
    ChurnTypes(feed, 0, 1000);  // the buffers of the bus and the feed at their size
    const std::size_t before = HeapBytesInUse();
    ChurnTypes(feed, 1000, 50000);
    // About 100 bytes a type while the numbers of every type were kept.
    EXPECT_LT(HeapBytesInUse(), before + 1000000);
  }
  close(null_fd);
}

using Subscription = std::unique_ptr<natsSubscription, decltype(&natsSubscription_Destroy)>;
using Connection = std::unique_ptr<natsConnection, decltype(&natsConnection_Destroy)>;

// The number the next beat on `beats` carries; -1 when none comes.
std::int64_t NextBeat(natsSubscription* beats) {
  natsMsg* raw = nullptr;
  if (natsSubscription_NextMsg(&raw, beats, 10000) != NATS_OK) return -1;
  const std::unique_ptr<natsMsg, decltype(&natsMsg_Destroy)> message(raw, &natsMsg_Destroy);
  return nlohmann::json::parse(std::string(natsMsg_GetData(raw), natsMsg_GetDataLength(raw)))
      .at("Seq")
      .get<std::int64_t>();
}

// With the clock standing still there is no beat but the first; each
// beat's worth the clock moves brings one, with the last change told.
TEST(WatchFeedTest, EachBeatComesAsTheClockMovesWithTheLastChange) {
  const NatsServer server;
  natsConnection* raw_listener = nullptr;
  ASSERT_EQ(natsConnection_ConnectTo(&raw_listener, server.url().c_str()), NATS_OK);
  const Connection listener(raw_listener, &natsConnection_Destroy);
  natsSubscription* raw_beats = nullptr;
  ASSERT_EQ(
      natsConnection_SubscribeSync(&raw_beats, listener.get(), ORVA::ZeroConfig::kWatchBeatSubject),
      NATS_OK);
  const Subscription beats(raw_beats, &natsSubscription_Destroy);
  ASSERT_EQ(natsConnection_Flush(listener.get()), NATS_OK);

  const int null_fd = open("/dev/null", O_WRONLY);
  {
    const Log log(true, null_fd);
    const Catalog catalog("");
    ServiceConnection bus({server.url()}, "watch-feed-test", log, [] {});
    const NoAnnouncedNodes announced;
    StoppedClock clock;
    WatchFeed feed(bus, catalog, announced, log, clock);
    EXPECT_EQ(NextBeat(beats.get()), 0);
    const std::chrono::milliseconds beat(ORVA::ZeroConfig::kWatchBeatMs);
    for (int changes = 1; changes <= 3; ++changes) {
      Node node;
      node.ServiceType = "orva,Beaten";
      node.ServiceName = "beaten-" + std::to_string(changes);
      feed.OnRegistryChange(RegistryChange::Added, node);
      clock.Advance(beat);
      EXPECT_EQ(NextBeat(beats.get()), changes);
    }
  }
  close(null_fd);
}

}  // namespace
}  // namespace zeroconfig::service
