#pragma once

#include <nats/nats.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MarkerSweep.h"

namespace zeroconfig::service {

// How long a JetStream call may take, and one that must not hold up
// stopping (a look at the stream, a removal).
inline constexpr std::int64_t kJetStreamWaitMs = 5000;
inline constexpr std::int64_t kQuickWaitMs = 500;

using JetStream = std::unique_ptr<jsCtx, decltype(&jsCtx_Destroy)>;

// A JetStream context over `connection` whose calls wait `wait_ms`; null when
// nats.c cannot make one.
JetStream JetStreamWaiting(natsConnection* connection, std::int64_t wait_ms);

// A write that the bucket took at `revision`, or the failure of one.
struct StoreOutcome {
  natsStatus status = NATS_OK;
  std::uint64_t revision = 0;
};

// The state of the bucket's stream, or why it could not be read.
struct StreamState {
  natsStatus status = NATS_OK;
  jsErrCode code = static_cast<jsErrCode>(0);
  std::int64_t created_ns = 0;
  std::uint64_t last_sequence = 0;
  std::uint64_t messages = 0;
};

// The registry's JetStream key-value bucket, one key per node (KeyOf): opens
// or creates it, makes the conditional writes and removals, and reads the
// state of its stream. Each write and removal takes only the revision the
// caller judged, so that a node changed meanwhile through another instance
// is never overwritten unseen. The delete markers of its removals are purged
// 30 s after they were made, those found in the bucket too (PurgeLater), so
// that churn leaves no pile of them. The writes and removals go through
// several connections, each key always through the same one, so that writes
// of different nodes neither queue for one connection's lock and socket nor
// for the server's reading of one connection. Thread-safe.
class BucketStore {
 public:
  // The bucket `bucket` over `connection`, which must outlive the store; a
  // bucket this store creates keeps `replicas` copies, placed in the
  // JetStream cluster `cluster` (anywhere when empty). The writes go through
  // `writers`, spread by key (through `connection` when empty), which must
  // outlive the store too. Unless `creates`, a bucket that does not exist is
  // not created (Open reports it not found). Throws RegistryError when
  // JetStream cannot be reached from them.
  BucketStore(natsConnection* connection, int replicas, std::string bucket, std::string cluster,
              const std::vector<natsConnection*>& writers = {}, bool creates = true);
  BucketStore(const BucketStore&) = delete;
  BucketStore& operator=(const BucketStore&) = delete;
  ~BucketStore();

  natsConnection* connection() const noexcept { return connection_; }
  const std::string& bucket() const noexcept { return bucket_; }
  // Whether the connection is up now.
  bool Connected() const;

  // Asks JetStream for the account's state: its outcome. Throws
  // RegistryError when the bus has no JetStream.
  natsStatus AskJetStream() const;
  // Opens (or creates) the bucket for the writes, on every writing
  // connection; ReleaseWrites lets it go.
  natsStatus OpenForWrites();
  void ReleaseWrites() noexcept;
  // Opens the bucket into `bucket` through `js`, creating it when it does
  // not exist and this store creates it.
  natsStatus Open(jsCtx* js, kvStore** bucket) const;

  // Stores `value` under `key` only while the key holds no node (nothing,
  // or a delete marker).
  StoreOutcome Create(const std::string& key, const std::string& value) const;
  // Stores `value` under `key` only while its last revision is `revision`.
  StoreOutcome Update(const std::string& key, const std::string& value,
                      std::uint64_t revision) const;
  // Removes `key` only while its last revision is `revision`.
  natsStatus Remove(const std::string& key, std::uint64_t revision);
  // The same, with the quick wait and this instance's mark on the delete
  // marker, for an expired node: empty when removed (also when its
  // acknowledgement was lost but the marker is this instance's), else why
  // not.
  std::string RemoveExpired(const std::string& key, std::uint64_t revision);

  // The stream's state, asked with the full wait when `patient`, else the
  // quick one.
  StreamState ReadStream(bool patient) const;

  // Has the delete marker of `key` at `sequence`, made at `created_ns`,
  // purged once every instance has seen it.
  void PurgeLater(const std::string& key, std::uint64_t sequence, std::int64_t created_ns);
  // Ends the purging; markers not yet purged are left to the age limit.
  void StopPurging() noexcept;

 private:
  // A connection the writes go through: its JetStream context and its
  // handle of the bucket, open between OpenForWrites and ReleaseWrites.
  struct Writer {
    JetStream js;
    std::unique_ptr<kvStore, decltype(&kvStore_Destroy)> bucket{nullptr, &kvStore_Destroy};
  };

  // The writer of `key`, the same for every write of it.
  const Writer& WriterOf(const std::string& key) const;
  // Puts a delete marker on `key`, carrying `mark` (none when empty), if its
  // last revision is `revision`; `code` (may be null) takes JetStream's
  // error code.
  natsStatus DeleteRevision(jsCtx* js, const std::string& key, std::uint64_t revision,
                            const std::string& mark, jsErrCode* code);
  // Whether the last message of `key` in the stream is a delete marker
  // carrying `mark`.
  bool MarkedRemoval(const std::string& key, const std::string& mark) const;
  // Makes the bucket's stream placed in cluster_.
  natsStatus CreatePlaced(jsCtx* js) const;
  // The subject of `key` in the bucket.
  std::string SubjectOf(const std::string& key) const;

  natsConnection* const connection_;
  const int replicas_;
  const std::string bucket_;
  const std::string cluster_;
  const bool creates_;
  const std::string stream_name_;
  // Random, this instance's own: what its expiry's delete markers carry, so
  // that a removal whose acknowledgement was lost is told from another
  // instance's.
  const std::string removal_mark_;
  const JetStream js_;
  // For the calls that must not hold up stopping: short waits.
  const JetStream quick_js_;
  // Never empty.
  std::vector<Writer> writers_;
  // Purges the delete markers; set once JetStream is reached.
  std::optional<MarkerSweep> sweep_;
};

// The text of a failed store call, with nats.c's detail for this thread when
// it adds one (JetStream's own description, "wrong last sequence: 7").
std::string StoreFailureText(natsStatus status);

}  // namespace zeroconfig::service
