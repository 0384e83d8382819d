#pragma once

// The following of the watched service types of one bus: its thread, its
// connection, one subscription per watched type, the syncs and the events.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/bus/BusConnection.h"
#include "platform/bus/BusRefusal.h"
#include "platform/bus/BusSubscription.h"
#include "platform/bus/HostName.h"
#include "protocol/BusProtocol.h"
#include "zeroconfig/ClientBus.h"
#include "zeroconfig/WatchHub.h"
#include "zeroconfig/WatchMessage.h"
#include "zeroconfig/WatchSet.h"

namespace ORVA::ZeroConfig {

// How long the followed instance may be silent (three beats) before the
// watches lose sync; how long a failed connection or sync waits before the
// next try; how many changes wait for a sync under way before it must be
// made again.
inline constexpr auto kSilence = 3 * std::chrono::milliseconds(kWatchBeatMs);
inline constexpr auto kRetry = std::chrono::seconds(1);
// How long a sync the service refused (the type's nodes too large for one
// bus message) waits before the next: each costs the service the whole answer.
inline constexpr auto kRefusedRetry = std::chrono::seconds(10);
inline constexpr std::size_t kMaxWaitingChanges = 100000;
// A beat older than this is forgotten.
inline constexpr auto kForgetInstance = std::chrono::minutes(1);

// The watches of one service type, and what they know together.
struct WatchGroup {
  std::vector<std::shared_ptr<WatchFollower>> followers;
  std::unique_ptr<ServiceBus::Controller::BusSubscription> subscription;
  WatchSet nodes;
  bool in_sync = false;
  // The instance followed since the last sync, its last change taken, and
  // the last taken when its beat before came: every later beat has a number
  // at least as high, or the number taken was none of the instance's.
  std::string followed;
  std::uint64_t last = 0;
  std::uint64_t checked = 0;
  // The sync under way (0: none) and its request on the connection, until
  // when it is awaited, when the next may go, and the changes that arrived
  // since it went.
  std::uint64_t sync = 0;
  std::uint64_t sync_request = 0;
  std::chrono::steady_clock::time_point sync_deadline;
  std::chrono::steady_clock::time_point next_sync;
  std::vector<WatchChange> waiting;
  bool overflowed = false;
  // What the service's latest refusal of a sync said, since the last sync
  // that brought nodes; every follower has been told it.
  std::string refusal;
};

// A message taken from the bus, decoded on nats.c's delivery thread.
struct WatchArrival {
  std::string service_type;  // of a change
  std::optional<WatchChange> change;
  std::uint64_t sync = 0;  // of a snapshot
  std::optional<WatchSnapshot> snapshot;
  std::optional<WatchBeat> beat;
  std::optional<ServiceBus::Controller::BusRefusal> refusal;  // of the connection's
  bool refuses_requests = false;  // the refusal is of the requests' inbox
};

// What keeps a follower from following, as its InSync, LostSync or Refused
// tells it (Answered and empty for the others, and for a plain LostSync).
struct WatchStanding {
  QueryOutcome refusal = QueryOutcome::Answered;
  std::string reason;
};

// Events for one follower; `standing` is what its InSync, LostSync or
// Refused among them tells.
struct WatchDelivery {
  std::shared_ptr<WatchFollower> follower;
  WatchReports reports;
  WatchStanding standing;
};

class BusWatchHub : public std::enable_shared_from_this<BusWatchHub> {
 public:
  // The hub of `bus` in a process `generation` forks from the first. Its
  // watches keep the bus; the hub only borrows it.
  BusWatchHub(std::uint64_t generation, const std::shared_ptr<const ClientBus>& bus)
      : generation_(generation), host_name_(ServiceBus::Controller::HostName()), bus_(bus) {}
  BusWatchHub(const BusWatchHub&) = delete;
  BusWatchHub& operator=(const BusWatchHub&) = delete;
  ~BusWatchHub() = default;

  std::shared_ptr<WatchFollower> Start(std::shared_ptr<const ClientBus> bus,
                                       std::string_view service_type, Watch::Handler handler);
  void Stop(const std::shared_ptr<WatchFollower>& follower);
  // True while no watch is left.
  bool IsIdle();

 private:
  void Run();
  // Lets go of the subscriptions and the connection when the last watch has
  // gone; the thread then ends. Returns with the lock let go.
  void Close(std::unique_lock<std::mutex>& lock);

  // Each with the lock held; `dropped` collects subscriptions to destroy
  // once it is let go (their handlers take the lock).
  void Connect(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point now);
  void Subscribe(const std::string& service_type, WatchGroup& group,
                 std::chrono::steady_clock::time_point now);
  void SendSync(const std::string& service_type, WatchGroup& group,
                std::chrono::steady_clock::time_point now);
  // Sends the syncs queued by SendSync, the lock let go meanwhile.
  void SendOutgoing(std::unique_lock<std::mutex>& lock);
  void LoseSync(WatchGroup& group, std::chrono::steady_clock::time_point now);
  // Forgets the sync under way of `group`, if any.
  void EndSync(WatchGroup& group);
  // When the thread must next look at its clocks; max() when only what
  // arrives can give it work.
  std::chrono::steady_clock::time_point NextWake() const;
  void Take(WatchArrival arrival, std::chrono::steady_clock::time_point now);
  void TakeBeat(const WatchBeat& beat, std::chrono::steady_clock::time_point now);
  void TakeChange(WatchGroup& group, WatchChange change, std::chrono::steady_clock::time_point now);
  void TakeSnapshot(WatchGroup& group, WatchSnapshot snapshot,
                    std::chrono::steady_clock::time_point now);
  // Takes the service's refusal of a sync (the type's nodes too large for
  // one bus message): the followers lose sync, told why once.
  void TakeSyncRefusal(WatchGroup& group, std::string reason,
                       std::chrono::steady_clock::time_point now);
  // Ends the watches that `refusal` leaves without what they need: those of
  // one type for its subscription, all for the beats, the sync or its inbox.
  void TakeRefusal(const ServiceBus::Controller::BusRefusal& refusal, bool refuses_requests,
                   std::chrono::steady_clock::time_point now);
  // Tells the followers of the group at `entry` that the bus refused them,
  // and lets the group go.
  void Refuse(std::map<std::string, WatchGroup, std::less<>>::iterator entry, QueryOutcome outcome,
              const std::string& reason);
  void CheckClocks(std::chrono::steady_clock::time_point now);
  // Runs the handlers of the deliveries waiting, the lock let go meanwhile.
  void Deliver(std::unique_lock<std::mutex>& lock);
  // Queues `reports` for every follower of `group` that has had its Present
  // events.
  void Report(const WatchGroup& group, std::vector<WatchReport> reports);
  void Queue(const std::shared_ptr<WatchFollower>& follower, WatchReports reports,
             WatchStanding standing = {});
  // IsLocal of an announced node, as this machine sees it.
  void MarkLocal(ServiceNode& node) const;
  void Arrive(WatchArrival arrival);
  void Wake();

  const std::uint64_t generation_;
  const std::string host_name_;
  const std::weak_ptr<const ClientBus> bus_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable handler_done_;
  bool woken_ = false;
  std::thread thread_;
  std::thread::id thread_id_;
  bool running_thread_ = false;  // false once the thread has begun to end

  std::shared_ptr<ServiceBus::Controller::BusConnection> connection_;
  // Hears what the bus refuses connection_; made and destroyed without the
  // lock, which its handler takes.
  std::unique_ptr<ServiceBus::Controller::RefusalBoard::Listener> refusals_;
  // The bus refused connection_ what every watch needs: the next watch
  // subscribes afresh.
  bool connection_refused_ = false;
  std::chrono::steady_clock::time_point next_connect_;
  std::unique_ptr<ServiceBus::Controller::BusSubscription> beats_;
  std::vector<std::unique_ptr<ServiceBus::Controller::BusSubscription>> dropped_;

  std::map<std::string, WatchGroup, std::less<>> groups_;  // by service type
  std::unordered_map<std::uint64_t, std::string> syncs_;   // a sync under way: its type
  std::uint64_t last_sync_ = 0;
  std::unordered_map<std::string, std::chrono::steady_clock::time_point>
      beats_seen_;  // by instance
  std::deque<WatchArrival> arrivals_;
  std::deque<WatchDelivery> deliveries_;
  // Syncs due, sent once the lock is let go, and their ids on the connection.
  struct OutgoingSync {
    std::string service_type;
    std::uint64_t number;
    DString request;
    std::uint64_t request_id = 0;
  };
  std::vector<OutgoingSync> outgoing_;
  const WatchFollower* running_ = nullptr;  // whose handler runs now
};

}  // namespace ORVA::ZeroConfig
