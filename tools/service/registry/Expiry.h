#pragma once

#include <thread>

#include "BucketStore.h"
#include "Clock.h"
#include "Log.h"
#include "NodeView.h"

namespace zeroconfig::service {

// Expires the nodes of the view on a thread of its own, from the view's
// deadlines, so that it costs in proportion to what falls due and never
// holds back following the bucket, answering or stopping. A node past three
// TTLs without renewal is removed from the bucket, only at the revision the
// view holds, so that a removal that finds the node renewed or already
// removed does nothing and any number of instances sweep side by side. Each
// expired node has at most one removal in flight; a failed one is tried
// again after 1 s, 2 s, 4 s, and after four failures the node is left to
// the bucket's own age limit, with one warning. Without the bus it waits.
// Another region's bucket is left to that region's instances: its expired
// nodes leave the answers, and the view, once their removal arrives.
class Expiry {
 public:
  // Removes from `store` what falls due in `view`, retrying by `clock`; all
  // must outlive it. Unless `removes`, it only moves the nodes past their
  // deadlines and sends no removal.
  Expiry(BucketStore& store, NodeView& view, const Clock& clock, const Log& log, bool removes);
  Expiry(const Expiry&) = delete;
  Expiry& operator=(const Expiry&) = delete;
  ~Expiry();

  // Starts the thread.
  void Start();
  // Asks the thread to stop, at the latest after the removal in flight.
  void RequestStop() noexcept;
  // Stops the thread.
  void Stop() noexcept;

 private:
  // The thread: takes the deadlines due, sends the removals.
  void Run();
  // Sends the removal of `doomed` and hands the view its outcome.
  void Remove(const Doomed& doomed);

  BucketStore& store_;
  NodeView& view_;
  const Clock& clock_;
  const Log& log_;
  const bool removes_;
  std::thread thread_;
};

}  // namespace zeroconfig::service
