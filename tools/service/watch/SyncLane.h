#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "FairQueue.h"
#include "ServiceConnection.h"

namespace zeroconfig::service {

// A watcher's request for the nodes of a type, waiting for its answer.
struct WaitingSync {
  std::string service_type;
  HandedOnRequest request;  // counted once the sync goes: answered, refused or dropped
};

// Answers the watchers' syncs on a thread of their own, off the path of the
// queries, in rounds: every round takes what waits at that moment (see
// FairQueue: at most kPerRound syncs of each client) and hands it to
// `answer` at once, so that one look at the registry's stream serves the
// whole round. A client is the inbox its syncs are answered on; it may have
// kPerClient syncs waiting, and all clients together kTotal: a sync beyond
// either is refused at once. So a client that floods the service delays
// another client's sync by at most kPerRound answers in each round ahead of
// it, and a sync waits for at most the rounds its own client's earlier syncs
// fill.
class SyncLane {
 public:
  using Round = std::vector<WaitingSync>;
  using Admission = FairQueue<WaitingSync>::Admission;

  static constexpr std::size_t kPerClient = 64;
  static constexpr std::size_t kPerRound = 16;
  static constexpr std::size_t kTotal = 4096;

  SyncLane() = default;
  SyncLane(const SyncLane&) = delete;
  SyncLane& operator=(const SyncLane&) = delete;
  // Stops; the syncs still waiting go unanswered (their watchers ask again).
  ~SyncLane();

  // Starts the thread that hands each round to `answer`. Once only. Throws
  // std::system_error when the thread cannot start.
  void Start(std::function<void(Round)> answer);

  // Queues `sync` for its client, the inbox of `reply`: Queued, or why not.
  // Any thread.
  Admission Submit(std::string_view reply, WaitingSync sync);

  // The client a reply subject stands for: its first two tokens
  // (kInboxStart and a token), shared by every request of one connection.
  static std::string_view ClientOf(std::string_view reply);

 private:
  void Run();

  std::function<void(Round)> answer_;
  std::mutex mutex_;
  std::condition_variable waiting_;
  FairQueue<WaitingSync> queue_{{kPerClient, kPerRound, kTotal}};
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace zeroconfig::service
