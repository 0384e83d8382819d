#pragma once

#include <nats/nats.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "BucketStore.h"
#include "Clock.h"
#include "HeldNode.h"
#include "Log.h"
#include "NodeView.h"

namespace zeroconfig::service {

// Follows the bucket into the view, on a thread of its own: applies what the
// bucket's watcher brings, and heals the copy by reading the bucket afresh
// (the view then holds what the bucket holds) when the bucket was deleted,
// created anew or purged, when its stream's sequence went back, when the
// watcher stopped bringing what the stream holds (its consumer lost with a
// server of a cluster and not made anew), and when the copy may have missed
// removals whose delete markers are purged by now (away from the bus, held
// up, or the watcher more than 10 s behind). It looks at the stream every
// second. A value that cannot be read is logged once and ignored.
class BucketFollower {
 public:
  // Follows the bucket of `store` into `view`, its time stamps read by
  // `clock`; all must outlive it.
  BucketFollower(BucketStore& store, NodeView& view, const Clock& clock, const Log& log);
  BucketFollower(const BucketFollower&) = delete;
  BucketFollower& operator=(const BucketFollower&) = delete;
  ~BucketFollower();

  // Replaces the watcher with a new one that reads the whole bucket (and
  // creates the bucket when it is gone); a failure leaves no watcher, for
  // the follower to try again later. Its JetStream calls take the quick
  // wait, or when `patient` the full one; the watcher's creation, and the
  // deletion of its consumer when it goes, a wait that grows with the
  // stream past 50,000 messages (past 0 when patient). Called by the
  // follower's thread, or before it starts.
  natsStatus Reread(bool patient);
  // Starts the thread.
  void Start();
  // Waits until the bucket was read whole once: 30 s, plus the watcher's
  // patient wait beyond the full one for the messages the stream held;
  // false when it was not by then.
  bool WaitUntilRead();

  // Waits, at most `limit`, until the view includes every change the
  // bucket held when asked; false when it did not by then (the watcher
  // behind, lost, or reading the bucket afresh) or the bucket could not be
  // asked. Any thread may call it.
  bool CatchUp(std::chrono::milliseconds limit) const;

  // Asks the thread to stop; it sees it within 200 ms of its wait.
  void RequestStop() noexcept;
  // Stops the thread and the watcher's messages, before the connection
  // drains. The watcher itself goes with the follower.
  void Stop() noexcept;

 private:
  // A put or a removal the watcher brought, decoded. Decoded before it is
  // applied, so that an announcement acknowledged meanwhile is not held up
  // by the decoding on its way to the listeners and its answer.
  struct WatchedEntry {
    std::string key;
    std::string service_type;
    std::string service_name;
    std::uint64_t revision = 0;
    std::int64_t created_ns = 0;
    bool removal = false;
    Announced announced;  // of a put that could be read
    std::string fault;    // why a put could not be read; empty when it could
  };
  // The bucket's stream as last read: what tells that it changed under us,
  // or that the watcher stopped bringing what it holds.
  struct StreamMark {
    std::int64_t created_ns = 0;
    bool known = false;
    // Its last sequence when the watcher started, and at the last look,
    // with the newest revision the watcher had brought by then.
    std::uint64_t start_seq = 0;
    std::uint64_t looked_seq = 0;
    std::uint64_t looked_brought = 0;
  };

  // The thread: applies what the watcher brings, looks at the stream.
  void Follow();
  // Decodes `entry`; nothing for a key that names no node.
  static std::optional<WatchedEntry> Decode(kvEntry* entry);
  // Takes a put or a removal seen in the bucket, into `staging_` while the
  // bucket is read afresh, else into the view.
  void Apply(WatchedEntry entry);
  // Whether the bucket was deleted, created anew or purged since it was
  // read, or the watcher has stopped bringing its changes.
  bool BucketChanged();
  // While the bucket is read afresh: whether nothing at all came since the
  // last look (a watcher whose consumer was lost as it started).
  bool ReadStalled();
  // The view holds the bucket up to `sequence` of its stream.
  void Cover(std::uint64_t sequence);
  // Lets go of the watcher and its handle of the bucket.
  void ReleaseWatcher() noexcept;

  BucketStore& store_;
  NodeView& view_;
  const Clock& clock_;
  const Log& log_;

  std::mutex stop_mutex_;
  std::condition_variable stop_requested_;
  std::atomic<bool> stopping_{false};

  // The follower's own handle of the bucket, opened anew with each reading
  // of the bucket, in a JetStream context that waits as its reading may.
  jsCtx* watching_js_ = nullptr;
  kvStore* watched_ = nullptr;
  kvWatcher* watcher_ = nullptr;
  // The bucket read afresh until read whole.
  std::optional<HeldNodes> staging_;
  StreamMark stream_;
  // The newest revision the watcher has brought; how many entries it has
  // brought, and how many it had at the last look while reading afresh.
  std::uint64_t brought_ = 0;
  std::uint64_t arrivals_ = 0;
  std::optional<std::uint64_t> looked_arrivals_;
  // The messages the bucket's stream held when the watcher started.
  std::uint64_t read_messages_ = 0;
  // Why the view may lack removals whose markers are purged by now (null
  // while it cannot), and since when the bus is away.
  const char* behind_ = nullptr;
  std::optional<std::chrono::steady_clock::time_point> away_since_;
  // Whether the last try to read the bucket afresh failed (and was logged),
  // and the step it was at.
  bool reread_failing_ = false;
  const char* reread_step_ = "";
  // Keys whose value could not be read, with the revision already logged.
  std::unordered_map<std::string, std::uint64_t> unreadable_;

  mutable std::mutex covered_mutex_;
  mutable std::condition_variable covered_changed_;
  // The view holds the bucket up to this sequence of its stream (0 while it
  // is read afresh); whether it was read whole once.
  std::uint64_t covered_ = 0;
  bool read_ = false;
  // How long WaitUntilRead waits, set as the thread starts.
  std::chrono::milliseconds read_limit_{0};

  std::thread thread_;
};

}  // namespace zeroconfig::service
