/*
 * Makes and probes the one-key bucket of a region through nats.c. A JetStreamClient supplies the
 * context the other calls work on; CreateBucket lays out the bucket's stream field by field, and
 * RegionBucket then opens the bucket by the name BucketOf gives, so it has to exist under that
 * name first. BucketWatch takes its store handle from a RegionBucket. The constructors throw on
 * failure, whereas CreateBucket, Put and Read hand back the status, so that a test can look at how
 * a call ended.
 */
#include "support/RegionBucket.h"

#include <chrono>
#include <stdexcept>

#include "protocol/BusProtocol.h"

namespace zeroconfig::testing {
namespace {

constexpr char kKey[] = "node";
constexpr std::int64_t kNextWaitMs = 200;

}  // namespace

JetStreamClient::JetStreamClient(const std::string& url, std::int64_t wait_ms) {
  if (natsConnection_ConnectTo(&connection_, url.c_str()) != NATS_OK) {
    throw std::runtime_error("cannot connect to " + url);
  }
  jsOptions options;
  jsOptions_Init(&options);
  options.Wait = wait_ms;
  if (natsConnection_JetStream(&js_, connection_, &options) != NATS_OK) {
    // The destructor does not run for a constructor that throws, so the connection is released
    // here.
    natsConnection_Destroy(connection_);
    throw std::runtime_error("no JetStream through " + url);
  }
}

JetStreamClient::~JetStreamClient() {
  jsCtx_Destroy(js_);
  natsConnection_Destroy(connection_);
}

std::string BucketOf(const std::string& region) { return "Region-" + region; }

natsStatus CreateBucket(const JetStreamClient& client, const std::string& bucket,
                        const std::string& region, Placement placement) {
  const std::string name = ORVA::ZeroConfig::BucketStream(bucket);
  // The wildcard makes the stream take the subjects of all keys in the bucket.
  const std::string subject = ORVA::ZeroConfig::BucketKeySubject(bucket, ">");
  const std::string tag = "region:" + region;
  // The configuration only points at these strings and arrays, so they have to live until
  // js_AddStream returns.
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
  // The conventions of a key-value bucket, as nats.c's own buckets have them.
  jsStreamConfig config;
  jsStreamConfig_Init(&config);
  config.Name = name.c_str();
  config.Subjects = subjects;
  config.SubjectsLen = 1;
  // One message per subject keeps just the latest value of a key: a second Put replaces the first.
  config.MaxMsgsPerSubject = 1;
  config.Storage = js_FileStorage;
  // With three copies the bucket stays writable while one holder is down, since two of three are
  // still a majority.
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

std::vector<std::string> Holders(const JetStreamClient& client, const std::string& bucket) {
  jsStreamInfo* info = nullptr;
  std::vector<std::string> holders;
  // A stream without a leader at the moment gives an empty list too, as there is no name to put
  // first.
  if (js_GetStreamInfo(&info, client.js(), ORVA::ZeroConfig::BucketStream(bucket).c_str(), nullptr,
                       nullptr) == NATS_OK &&
      info->Cluster != nullptr && info->Cluster->Leader != nullptr) {
    holders.push_back(info->Cluster->Leader);
    for (int i = 0; i < info->Cluster->ReplicasLen; ++i) {
      holders.push_back(info->Cluster->Replicas[i]->Name);
    }
  }
  jsStreamInfo_Destroy(info);
  return holders;
}

RegionBucket::RegionBucket(const JetStreamClient& client, const std::string& region) {
  if (const natsStatus status = js_KeyValue(&kv_, client.js(), BucketOf(region).c_str());
      status != NATS_OK) {
    throw std::runtime_error("cannot open the bucket of " + region + ": " +
                             natsStatus_GetText(status));
  }
}

RegionBucket::~RegionBucket() { kvStore_Destroy(kv_); }

natsStatus RegionBucket::Put(const std::string& value) const {
  std::uint64_t revision = 0;
  return kvStore_PutString(&revision, kv_, kKey, value.c_str());
}

std::pair<natsStatus, std::string> RegionBucket::Read() const {
  kvEntry* entry = nullptr;
  const natsStatus status = kvStore_Get(&entry, kv_, kKey);
  if (status != NATS_OK) return {status, {}};
  // The text belongs to the entry, so it is copied before the entry is destroyed.
  std::string value = kvEntry_ValueString(entry);
  kvEntry_Destroy(entry);
  return {status, value};
}

std::optional<std::string> RegionBucket::Get() const {
  auto [status, value] = Read();
  if (status != NATS_OK) return std::nullopt;
  return value;
}

// Tries it for real: the watcher made here is dropped at once and just the status counts.
bool RegionBucket::CanWatch() const {
  kvWatcher* watcher = nullptr;
  const natsStatus status = kvStore_Watch(&watcher, kv_, kKey, nullptr);
  kvWatcher_Destroy(watcher);
  return status == NATS_OK;
}

BucketWatch::BucketWatch(const RegionBucket& bucket) {
  if (kvStore_Watch(&watcher_, bucket.kv(), kKey, nullptr) != NATS_OK) {
    throw std::runtime_error("cannot watch");
  }
}

BucketWatch::~BucketWatch() { kvWatcher_Destroy(watcher_); }

// Takes entries off the watch until one equals `value`, so those passed over are gone for later
// calls: after "a" and "b" arrive, Sees("b") uses up both, and Sees("a") then needs a new write.
// The value stored when the watch was made is delivered first and counts as well. The deadline is
// checked between waits of 200 ms, so with a timeout of 500 the last wait starts at about 400 and
// ends at about 600.
bool BucketWatch::Sees(const std::string& value, std::int64_t timeout_ms) const {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < give_up) {
    kvEntry* entry = nullptr;
    // A null entry marks the end of the values stored before the watch began, not the end of the
    // watch.
    if (kvWatcher_Next(&entry, watcher_, kNextWaitMs) != NATS_OK || entry == nullptr) continue;
    const bool seen = kvEntry_ValueString(entry) == value;
    kvEntry_Destroy(entry);
    if (seen) return true;
  }
  return false;
}

}  // namespace zeroconfig::testing
