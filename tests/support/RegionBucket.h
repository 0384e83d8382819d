#pragma once

#include <nats/nats.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zeroconfig::testing {

// A region's key-value bucket in a supercluster, reached straight through
// nats.c, for the tests and the measurements of regions: one key ("node")
// in the bucket "Region-<region>", its stream placed in the region's cluster
// with three replicas.

// A connection to one server and its JetStream context, whose calls wait
// `wait_ms` for an answer. Throws std::runtime_error when it cannot connect.
class JetStreamClient {
 public:
  explicit JetStreamClient(const std::string& url, std::int64_t wait_ms = 2000);
  JetStreamClient(const JetStreamClient&) = delete;
  JetStreamClient& operator=(const JetStreamClient&) = delete;
  ~JetStreamClient();

  jsCtx* js() const { return js_; }

 private:
  natsConnection* connection_ = nullptr;
  jsCtx* js_ = nullptr;
};

// How a bucket is placed in its region: by the cluster's name or by the
// servers' tag "region:<region>".
enum class Placement { kCluster, kTag };

// "Region-<region>".
std::string BucketOf(const std::string& region);

// Makes the key-value bucket `bucket` (its stream BucketStream(bucket)) with three
// replicas, placed in `region`.
natsStatus CreateBucket(const JetStreamClient& client, const std::string& bucket,
                        const std::string& region, Placement placement = Placement::kCluster);

// The servers that hold `bucket`, its leader first; empty when its stream
// cannot be read.
std::vector<std::string> Holders(const JetStreamClient& client, const std::string& bucket);

// `region`'s bucket as seen through a client's server. Throws
// std::runtime_error when the bucket cannot be opened.
class RegionBucket {
 public:
  RegionBucket(const JetStreamClient& client, const std::string& region);
  RegionBucket(const RegionBucket&) = delete;
  RegionBucket& operator=(const RegionBucket&) = delete;
  ~RegionBucket();

  natsStatus Put(const std::string& value) const;
  // How a read of the key ends, and the value it read.
  std::pair<natsStatus, std::string> Read() const;
  // The value; nothing when it cannot be read.
  std::optional<std::string> Get() const;
  // Whether a watch of the bucket can be made now (its consumer created).
  bool CanWatch() const;

  kvStore* kv() const { return kv_; }

 private:
  kvStore* kv_ = nullptr;
};

// A watch of a region's bucket. Throws std::runtime_error when it cannot
// be made.
class BucketWatch {
 public:
  explicit BucketWatch(const RegionBucket& bucket);
  BucketWatch(const BucketWatch&) = delete;
  BucketWatch& operator=(const BucketWatch&) = delete;
  ~BucketWatch();

  // Whether the watch delivers `value` within `timeout_ms`, past what came
  // before it.
  bool Sees(const std::string& value, std::int64_t timeout_ms) const;

 private:
  kvWatcher* watcher_ = nullptr;
};

}  // namespace zeroconfig::testing
