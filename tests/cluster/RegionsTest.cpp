// What nats-server does across the regions of a supercluster (three
// JetStream clusters joined by gateways), pinned for the registry's regions:
// where a region's key-value bucket lives and who reads it, which member of
// a queue group answers a request, and what a region cut off from the
// others can still do, and when it is back.

#include <gtest/gtest.h>
#include <nats/nats.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/Eventually.h"
#include "support/JetStreamServer.h"
#include "support/RegionBucket.h"
#include "support/Responder.h"
#include "support/Supercluster.h"

namespace zeroconfig::testing {
namespace {

using namespace std::chrono_literals;

int MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - start)
                              .count());
}

bool HeldIn(const std::vector<std::string>& holders, const std::string& region) {
  if (holders.size() != Supercluster::kServersPerRegion) return false;
  for (const std::string& holder : holders) {
    if (holder.rfind(region + "-", 0) != 0) return false;
  }
  return true;
}

// Makes each region's bucket (placed by tag in "B", by cluster elsewhere)
// through the region's first server; they are made once the meta group has
// heard of every server's tags and cluster.
void CreateBuckets(Supercluster& regions) {
  for (const std::string& region : regions.regions()) {
    const JetStreamClient client(regions.server(region, 0).url());
    const Placement placement = region == "B" ? Placement::kTag : Placement::kCluster;
    ASSERT_TRUE(Eventually(
        [&] { return CreateBucket(client, BucketOf(region), region, placement) == NATS_OK; }, 10s))
        << region;
  }
}

TEST(RegionsTest, EachRegionsBucketLivesInItsClusterAndEveryRegionReadsAndWatchesIt) {
  Supercluster regions;
  ASSERT_NO_FATAL_FAILURE(CreateBuckets(regions));
  for (const std::string& owner : regions.regions()) {
    const JetStreamClient local(regions.server(owner, 1).url());
    EXPECT_TRUE(HeldIn(Holders(local, BucketOf(owner)), owner)) << owner;
    const RegionBucket own(local, owner);
    std::string latest = "first of " + owner;
    ASSERT_EQ(own.Put(latest), NATS_OK) << owner;
    for (const std::string& reader : regions.regions()) {
      if (reader == owner) continue;
      const JetStreamClient far(regions.server(reader, 2).url());
      const RegionBucket bucket(far, owner);
      EXPECT_TRUE(Eventually([&] { return bucket.Get() == latest; }, 5s))
          << owner << " read from " << reader;
      const BucketWatch watch(bucket);
      latest = owner + " for " + reader;
      ASSERT_EQ(own.Put(latest), NATS_OK);
      EXPECT_TRUE(watch.Sees(latest, 5000)) << owner << " watched from " << reader;
    }
  }
}

// Requests from `region`'s servers but the first, `count` of them, by the
// region of the member that answered ("" for none).
std::map<std::string, int> AnswersFrom(Supercluster& regions, const std::string& region,
                                       int count) {
  std::map<std::string, int> answers;
  for (int i = 0; i < count; ++i) {
    const std::size_t server = 1 + static_cast<std::size_t>(i) % 2;
    ++answers[BusRequest(regions.server(region, server).url(), "regions.probe", "", 2000)];
  }
  return answers;
}

TEST(RegionsTest, GatewaysHandARequestToAQueueMemberOfTheAskersRegionWhileOneListens) {
  Supercluster regions;
  const auto member = [&](const std::string& region) {
    return std::make_unique<Responder>(regions.server(region, 0).url(), "regions.probe",
                                       Responder::Answer(region), "probe");
  };
  // The other regions' members first: once A's requests reach them, A's
  // servers know of them through the gateways.
  const auto far_b = member("B");
  const auto far_c = member("C");
  ASSERT_TRUE(Eventually([&] { return !AnswersFrom(regions, "A", 1).contains(""); }, 10s));
  auto near = member("A");
  ASSERT_TRUE(Eventually([&] { return AnswersFrom(regions, "A", 1).contains("A"); }, 10s));
  EXPECT_EQ(AnswersFrom(regions, "A", 100), (std::map<std::string, int>{{"A", 100}}));
  // With none left in A, the others answer A's requests.
  near.reset();
  ASSERT_TRUE(Eventually([&] { return !AnswersFrom(regions, "A", 1).contains("A"); }, 10s));
  const std::map<std::string, int> elsewhere = AnswersFrom(regions, "A", 20);
  EXPECT_FALSE(elsewhere.contains("")) << "unanswered: " << elsewhere.at("");
}

TEST(RegionsTest, ACutRegionKeepsItsOwnBucketButMakesNoStreamAndCatchesUpAfterTheHeal) {
  Supercluster regions;
  ASSERT_NO_FATAL_FAILURE(CreateBuckets(regions));
  const JetStreamClient in_c(regions.server("C", 1).url());
  const JetStreamClient in_a(regions.server("A", 1).url());
  const RegionBucket c_from_c(in_c, "C");
  const RegionBucket c_from_a(in_a, "C");
  const RegionBucket a_from_a(in_a, "A");
  ASSERT_EQ(c_from_c.Put("before"), NATS_OK);
  const BucketWatch watch_from_a(c_from_a);
  const BucketWatch watch_from_c(c_from_c);
  ASSERT_TRUE(watch_from_a.Sees("before", 5000));
  ASSERT_TRUE(watch_from_c.Sees("before", 5000));

  regions.Cut("C");
  // Once the cut is seen, C holds three of the meta group's nine: it can
  // make no stream and no consumer, not even for a watch of its own bucket.
  ASSERT_TRUE(Eventually(
      [&] { return CreateBucket(in_c, "Cut", "C", Placement::kCluster) != NATS_OK; }, 20s));
  EXPECT_FALSE(c_from_c.CanWatch());
  // Within C its bucket takes writes and answers reads, and a watch made
  // before the cut follows it.
  EXPECT_EQ(c_from_c.Put("during"), NATS_OK);
  // A read may be answered by the replica the write did not wait for, a
  // moment behind (the bucket answers reads from every replica).
  EXPECT_TRUE(Eventually([&] { return c_from_c.Get() == "during"; }, 5s));
  EXPECT_TRUE(watch_from_c.Sees("during", 5000));
  // The others go on with their buckets, and make streams again once they
  // have a meta leader of their own (an election, when it was in C).
  EXPECT_EQ(a_from_a.Put("during"), NATS_OK);
  EXPECT_TRUE(Eventually([&] { return a_from_a.Get() == "during"; }, 5s));
  const auto cut = std::chrono::steady_clock::now();
  EXPECT_TRUE(Eventually(
      [&] { return CreateBucket(in_a, "During", "A", Placement::kCluster) == NATS_OK; }, 30s));
  RecordProperty("others_make_streams_after_ms", MillisecondsSince(cut));
  // To A, C's bucket is silent: a read waits out its time-out, and A's
  // watch of it hears nothing of the write made during the cut.
  EXPECT_EQ(c_from_a.Read().first, NATS_TIMEOUT);
  EXPECT_FALSE(watch_from_a.Sees("during", 1000));

  // After the heal A reads C's bucket as soon as the gateways are back; its
  // watch, an ordered consumer, delivers once nats.c has noticed the missed
  // heartbeats and made its consumer again.
  const auto healing = std::chrono::steady_clock::now();
  regions.Heal("C");
  ASSERT_TRUE(regions.AwaitJoined(30s));
  RecordProperty("joined_after_ms", MillisecondsSince(healing));
  EXPECT_TRUE(Eventually([&] { return c_from_a.Get() == "during"; }, 15s));
  RecordProperty("read_after_heal_ms", MillisecondsSince(healing));
  EXPECT_TRUE(watch_from_a.Sees("during", 20000));
  RecordProperty("watch_after_heal_ms", MillisecondsSince(healing));
  EXPECT_TRUE(c_from_c.CanWatch());
}

}  // namespace
}  // namespace zeroconfig::testing
