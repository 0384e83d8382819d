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
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/Eventually.h"
#include "support/JetStreamServer.h"
#include "support/Responder.h"
#include "support/Supercluster.h"

namespace zeroconfig::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kJetStreamWaitMs = 2000;
constexpr char kKey[] = "node";

std::string BucketOf(const std::string& region) { return "Region-" + region; }

// A connection to one server and its JetStream context, whose calls wait
// kJetStreamWaitMs for an answer.
class JetStreamClient {
 public:
  explicit JetStreamClient(const std::string& url) {
    if (natsConnection_ConnectTo(&connection_, url.c_str()) != NATS_OK) {
      throw std::runtime_error("cannot connect to " + url);
    }
    jsOptions options;
    jsOptions_Init(&options);
    options.Wait = kJetStreamWaitMs;
    if (natsConnection_JetStream(&js_, connection_, &options) != NATS_OK) {
      natsConnection_Destroy(connection_);
      throw std::runtime_error("no JetStream through " + url);
    }
  }
  JetStreamClient(const JetStreamClient&) = delete;
  JetStreamClient& operator=(const JetStreamClient&) = delete;
  ~JetStreamClient() {
    jsCtx_Destroy(js_);
    natsConnection_Destroy(connection_);
  }

  jsCtx* js() const { return js_; }

 private:
  natsConnection* connection_ = nullptr;
  jsCtx* js_ = nullptr;
};

// How a region's bucket is placed: by the cluster's name or the servers' tag.
enum class Placement { kCluster, kTag };

// Makes the key-value bucket `bucket` (its stream) with three replicas,
// placed in `region`.
natsStatus CreateBucket(const JetStreamClient& client, const std::string& bucket,
                        const std::string& region, Placement placement) {
  const std::string name = "KV_" + bucket;
  const std::string subject = "$KV." + bucket + ".>";
  const std::string tag = "region:" + region;
  const char* subjects[] = {subject.c_str()};
  const char* tags[] = {tag.c_str()};
  jsPlacement where;
  jsPlacement_Init(&where);
  if (placement == Placement::kCluster) {
    where.Cluster = region.c_str();
  } else {
    // nats.c writes the cluster's name whatever it holds: an empty one
    // places by the tags alone.
    where.Cluster = "";
    where.Tags = tags;
    where.TagsLen = 1;
  }
  jsStreamConfig config;
  jsStreamConfig_Init(&config);
  config.Name = name.c_str();
  config.Subjects = subjects;
  config.SubjectsLen = 1;
  config.MaxMsgsPerSubject = 1;
  config.Storage = js_FileStorage;
  config.Replicas = 3;
  config.Discard = js_DiscardNew;
  config.AllowRollup = true;
  config.DenyDelete = true;
  config.AllowDirect = true;
  config.Placement = &where;
  jsStreamInfo* info = nullptr;
  const natsStatus status = js_AddStream(&info, client.js(), &config, nullptr, nullptr);
  jsStreamInfo_Destroy(info);
  return status;
}

// The servers that hold `region`'s bucket, its leader first; empty when its
// stream cannot be read.
std::vector<std::string> Holders(const JetStreamClient& client, const std::string& region) {
  jsStreamInfo* info = nullptr;
  std::vector<std::string> holders;
  if (js_GetStreamInfo(&info, client.js(), ("KV_" + BucketOf(region)).c_str(), nullptr, nullptr) ==
          NATS_OK &&
      info->Cluster != nullptr && info->Cluster->Leader != nullptr) {
    holders.push_back(info->Cluster->Leader);
    for (int i = 0; i < info->Cluster->ReplicasLen; ++i) {
      holders.push_back(info->Cluster->Replicas[i]->Name);
    }
  }
  jsStreamInfo_Destroy(info);
  return holders;
}

// `region`'s bucket as seen through `client`'s server.
class Bucket {
 public:
  Bucket(const JetStreamClient& client, const std::string& region) {
    if (js_KeyValue(&kv_, client.js(), BucketOf(region).c_str()) != NATS_OK) {
      throw std::runtime_error("no bucket of " + region);
    }
  }
  Bucket(const Bucket&) = delete;
  Bucket& operator=(const Bucket&) = delete;
  ~Bucket() { kvStore_Destroy(kv_); }

  natsStatus Put(const std::string& value) const {
    std::uint64_t revision = 0;
    return kvStore_PutString(&revision, kv_, kKey, value.c_str());
  }
  // The value under kKey; nothing when it cannot be read.
  std::optional<std::string> Get() const {
    const auto [status, value] = Read();
    if (status != NATS_OK) return std::nullopt;
    return value;
  }
  // How a read of kKey ends, and the value it read.
  std::pair<natsStatus, std::string> Read() const {
    kvEntry* entry = nullptr;
    const natsStatus status = kvStore_Get(&entry, kv_, kKey);
    if (status != NATS_OK) return {status, {}};
    std::string value = kvEntry_ValueString(entry);
    kvEntry_Destroy(entry);
    return {status, value};
  }
  kvStore* kv() const { return kv_; }

 private:
  kvStore* kv_ = nullptr;
};

// A watch of kKey in one bucket.
class BucketWatch {
 public:
  explicit BucketWatch(const Bucket& bucket) {
    if (kvStore_Watch(&watcher_, bucket.kv(), kKey, nullptr) != NATS_OK) {
      throw std::runtime_error("cannot watch");
    }
  }
  BucketWatch(const BucketWatch&) = delete;
  BucketWatch& operator=(const BucketWatch&) = delete;
  ~BucketWatch() { kvWatcher_Destroy(watcher_); }

  // Whether the watch delivers `value` within `timeout_ms`, past what came
  // before it.
  bool Sees(const std::string& value, std::int64_t timeout_ms) const {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < give_up) {
      kvEntry* entry = nullptr;
      if (kvWatcher_Next(&entry, watcher_, 200) != NATS_OK || entry == nullptr) continue;
      const bool seen = kvEntry_ValueString(entry) == value;
      kvEntry_Destroy(entry);
      if (seen) return true;
    }
    return false;
  }

 private:
  kvWatcher* watcher_ = nullptr;
};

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
  CreateBuckets(regions);
  for (const std::string& owner : regions.regions()) {
    const JetStreamClient local(regions.server(owner, 1).url());
    EXPECT_TRUE(HeldIn(Holders(local, owner), owner)) << owner;
    const Bucket own(local, owner);
    std::string latest = "first of " + owner;
    ASSERT_EQ(own.Put(latest), NATS_OK) << owner;
    for (const std::string& reader : regions.regions()) {
      if (reader == owner) continue;
      const JetStreamClient far(regions.server(reader, 2).url());
      const Bucket bucket(far, owner);
      EXPECT_EQ(bucket.Get(), latest) << owner << " read from " << reader;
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

// Whether a watch of `bucket` can be made now (its consumer created).
bool CanWatch(const Bucket& bucket) {
  kvWatcher* watcher = nullptr;
  const natsStatus status = kvStore_Watch(&watcher, bucket.kv(), kKey, nullptr);
  kvWatcher_Destroy(watcher);
  return status == NATS_OK;
}

TEST(RegionsTest, ACutRegionKeepsItsOwnBucketButMakesNoStreamAndCatchesUpAfterTheHeal) {
  Supercluster regions;
  CreateBuckets(regions);
  const JetStreamClient in_c(regions.server("C", 1).url());
  const JetStreamClient in_a(regions.server("A", 1).url());
  const Bucket c_from_c(in_c, "C");
  const Bucket c_from_a(in_a, "C");
  const Bucket a_from_a(in_a, "A");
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
  EXPECT_FALSE(CanWatch(c_from_c));
  // Within C its bucket takes writes and answers reads, and a watch made
  // before the cut follows it.
  EXPECT_EQ(c_from_c.Put("during"), NATS_OK);
  EXPECT_EQ(c_from_c.Get(), "during");
  EXPECT_TRUE(watch_from_c.Sees("during", 5000));
  // The others go on with their buckets, and make streams again once they
  // have a meta leader of their own (an election, when it was in C).
  EXPECT_EQ(a_from_a.Put("during"), NATS_OK);
  EXPECT_EQ(a_from_a.Get(), "during");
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
  EXPECT_TRUE(CanWatch(c_from_c));
}

}  // namespace
}  // namespace zeroconfig::testing
