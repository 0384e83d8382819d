#include "zeroconfig/WatchHub.h"

#include <pthread.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/NoDestructor.h"
#include "platform/bus/BusConnection.h"
#include "platform/bus/BusRefusal.h"
#include "platform/bus/BusSubscription.h"
#include "platform/bus/HostName.h"
#include "zeroconfig/BusProtocol.h"
#include "zeroconfig/QueryExchange.h"
#include "zeroconfig/WatchMessage.h"
#include "zeroconfig/WatchSet.h"

namespace ORVA::ZeroConfig {
namespace {

using ServiceBus::Controller::BusConnection;
using ServiceBus::Controller::BusMessage;
using ServiceBus::Controller::BusRefusal;
using ServiceBus::Controller::BusSubscription;
using ServiceBus::Controller::Client;
using ServiceBus::Controller::RefusalBoard;
using ServiceBus::Controller::SendOutcome;
using ServiceBus::Controller::SendStatus;
using Clock = std::chrono::steady_clock;
using Subscriptions = std::vector<std::unique_ptr<BusSubscription>>;

// How long the followed instance may be silent (three beats) before the
// watches lose sync; how long a failed connection or sync waits before the
// next try; how many changes wait for a sync under way before it must be
// made again.
constexpr auto kSilence = 3 * std::chrono::milliseconds(kWatchBeatMs);
constexpr auto kRetry = std::chrono::seconds(1);
// How long a sync the service refused (the type's nodes too large for one
// bus message) waits before the next: each costs the service the whole answer.
constexpr auto kRefusedRetry = std::chrono::seconds(10);
constexpr std::size_t kMaxWaitingChanges = 100000;
// A beat older than this is forgotten.
constexpr auto kForgetInstance = std::chrono::minutes(1);

// The watches of one service type, and what they know together.
struct Group {
  std::vector<std::shared_ptr<WatchFollower>> followers;
  std::unique_ptr<BusSubscription> subscription;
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
  Clock::time_point sync_deadline;
  Clock::time_point next_sync;
  std::vector<WatchChange> waiting;
  bool overflowed = false;
  // What the service's latest refusal of a sync said, since the last sync
  // that brought nodes; every follower has been told it.
  std::string refusal;
};

// A message taken from the bus, decoded on nats.c's delivery thread.
struct Arrival {
  std::string service_type;  // of a change
  std::optional<WatchChange> change;
  std::uint64_t sync = 0;  // of a snapshot
  std::optional<WatchSnapshot> snapshot;
  std::optional<WatchBeat> beat;
  std::optional<BusRefusal> refusal;  // of the connection's
  bool refuses_requests = false;      // the refusal is of the requests' inbox
};

// What keeps a follower from following, as its InSync, LostSync or Refused
// tells it (Answered and empty for the others, and for a plain LostSync).
struct Standing {
  QueryOutcome refusal = QueryOutcome::Answered;
  std::string reason;
};

struct Delivery {
  std::shared_ptr<WatchFollower> follower;
  WatchReport report;
  Standing standing;
};

class Hub : public std::enable_shared_from_this<Hub> {
 public:
  // The hub of `bus` in a process `generation` forks from the first. Its
  // watches keep the bus; the hub only borrows it.
  Hub(std::uint64_t generation, const std::shared_ptr<const ClientBus>& bus)
      : generation_(generation), host_name_(ServiceBus::Controller::HostName()), bus_(bus) {}
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;
  ~Hub() = default;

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
  void Connect(std::unique_lock<std::mutex>& lock, Clock::time_point now);
  void Subscribe(const std::string& service_type, Group& group, Clock::time_point now);
  void SendSync(const std::string& service_type, Group& group, Clock::time_point now);
  void LoseSync(Group& group, Clock::time_point now);
  // Forgets the sync under way of `group`, if any.
  void EndSync(Group& group);
  // When the thread must next look at its clocks; max() when only what
  // arrives can give it work.
  Clock::time_point NextWake() const;
  void Take(Arrival arrival, Clock::time_point now);
  void TakeBeat(const WatchBeat& beat, Clock::time_point now);
  void TakeChange(Group& group, WatchChange change, Clock::time_point now);
  void TakeSnapshot(Group& group, WatchSnapshot snapshot, Clock::time_point now);
  // Takes the service's refusal of a sync (the type's nodes too large for
  // one bus message): the followers lose sync, told why once.
  void TakeSyncRefusal(Group& group, std::string reason, Clock::time_point now);
  // Ends the watches that `refusal` leaves without what they need: those of
  // one type for its subscription, all for the beats, the sync or its inbox.
  void TakeRefusal(const BusRefusal& refusal, bool refuses_requests, Clock::time_point now);
  // Tells the followers of the group at `entry` that the bus refused them,
  // and lets the group go.
  void Refuse(std::map<std::string, Group, std::less<>>::iterator entry, QueryOutcome outcome,
              const std::string& reason);
  void CheckClocks(Clock::time_point now);
  // Runs the handlers of the deliveries waiting, the lock let go meanwhile.
  void Deliver(std::unique_lock<std::mutex>& lock);
  // Queues `reports` for every follower of `group` that has had its Present
  // events.
  void Report(const Group& group, const std::vector<WatchReport>& reports);
  void Queue(const std::shared_ptr<WatchFollower>& follower, WatchReport report,
             Standing standing = {});
  // IsLocal of an announced node, as this machine sees it.
  void MarkLocal(ServiceNode& node) const;
  void Arrive(Arrival arrival);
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

  std::shared_ptr<BusConnection> connection_;
  // Hears what the bus refuses connection_; made and destroyed without the
  // lock, which its handler takes.
  std::unique_ptr<RefusalBoard::Listener> refusals_;
  // The bus refused connection_ what every watch needs: the next watch
  // subscribes afresh.
  bool connection_refused_ = false;
  Clock::time_point next_connect_;
  std::unique_ptr<BusSubscription> beats_;
  Subscriptions dropped_;

  std::map<std::string, Group, std::less<>> groups_;      // by service type
  std::unordered_map<std::uint64_t, std::string> syncs_;  // a sync under way: its type
  std::uint64_t last_sync_ = 0;
  std::unordered_map<std::string, Clock::time_point> beats_seen_;  // by instance
  std::deque<Arrival> arrivals_;
  std::deque<Delivery> deliveries_;
  const WatchFollower* running_ = nullptr;  // whose handler runs now
};

// Every hub the process has had: those in use (the static calls' bus's and
// those of clients' buses with watches) and, in a child made by fork(),
// those of its parents, set aside for good. Their thread and connection are
// the parent's, so the child runs none of their handlers and never touches
// what they hold. A client's hub is let go once its last watch has gone; its
// thread, which keeps it until it ends, then closes what it followed.
class Hubs {
 public:
  Hubs() { pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild); }
  Hubs(const Hubs&) = delete;
  Hubs& operator=(const Hubs&) = delete;
  ~Hubs() = default;

  static Hubs& Instance();

  std::shared_ptr<WatchFollower> Start(std::shared_ptr<const ClientBus> bus,
                                       std::string_view service_type, Watch::Handler handler);
  void Stop(const std::shared_ptr<WatchFollower>& follower);

 private:
  // No Start or Stop holds the lock while the process forks.
  static void BeforeFork() { Instance().mutex_.lock(); }
  static void AfterForkInParent() { Instance().mutex_.unlock(); }
  static void AfterForkInChild() {
    Hubs& hubs = Instance();
    hubs.forked_ = true;
    hubs.mutex_.unlock();
  }

  // The hub of `bus` in this process, made when it has none. Under the lock.
  std::shared_ptr<Hub> Current(const std::shared_ptr<const ClientBus>& bus);

  std::mutex mutex_;
  std::shared_ptr<Hub> current_;  // the static calls' bus's
  std::unordered_map<const ClientBus*, std::shared_ptr<Hub>> clients_;
  std::uint64_t generation_ = 0;
  bool forked_ = false;
  std::vector<std::shared_ptr<Hub>> inherited_;
};

Hubs& Hubs::Instance() {
  // Never destroyed: a hub's thread runs until the process ends, and a
  // watch may still be stopped during exit.
  static Utility::NoDestructor<Hubs> hubs;
  return *hubs;
}

std::shared_ptr<Hub> Hubs::Current(const std::shared_ptr<const ClientBus>& bus) {
  if (forked_) {
    if (current_ != nullptr) inherited_.push_back(std::move(current_));
    for (auto& [key, hub] : clients_) inherited_.push_back(std::move(hub));
    current_.reset();
    clients_.clear();
    ++generation_;
    forked_ = false;
  }
  if (bus == ClientBus::Environment()) {
    if (current_ == nullptr) current_ = std::make_shared<Hub>(generation_, bus);
    return current_;
  }
  std::shared_ptr<Hub>& hub = clients_[bus.get()];
  if (hub == nullptr) hub = std::make_shared<Hub>(generation_, bus);
  return hub;
}

std::shared_ptr<WatchFollower> Hubs::Start(std::shared_ptr<const ClientBus> bus,
                                           std::string_view service_type, Watch::Handler handler) {
  // Under the lock, so that a client's hub is never let go between being
  // found and being given the watch; the hub's lock comes after this one.
  const std::lock_guard lock(mutex_);
  return Current(bus)->Start(std::move(bus), service_type, std::move(handler));
}

void Hubs::Stop(const std::shared_ptr<WatchFollower>& follower) {
  std::shared_ptr<Hub> hub;
  {
    const std::lock_guard lock(mutex_);
    hub = Current(follower->bus);
    if (follower->generation != generation_) return;  // inherited: its parent's
  }
  // Without the lock: a handler that runs meanwhile may start watches.
  hub->Stop(follower);
  const std::lock_guard lock(mutex_);
  const auto entry = clients_.find(follower->bus.get());
  if (entry != clients_.end() && entry->second == hub && hub->IsIdle()) clients_.erase(entry);
}

std::shared_ptr<WatchFollower> Hub::Start(std::shared_ptr<const ClientBus> bus,
                                          std::string_view service_type, Watch::Handler handler) {
  auto follower = std::make_shared<WatchFollower>(std::move(bus), std::string(service_type),
                                                  std::move(handler), generation_);
  const std::lock_guard lock(mutex_);
  if (!running_thread_) {
    arrivals_.clear();
    running_thread_ = true;
    // The thread keeps the hub until it ends.
    thread_ = std::thread([self = shared_from_this()] { self->Run(); });
    thread_id_ = thread_.get_id();
  }
  const auto [entry, created] = groups_.try_emplace(follower->service_type);
  Group& group = entry->second;
  group.followers.push_back(follower);
  if (group.in_sync) {
    std::vector<WatchReport> reports;
    group.nodes.Present({}, reports);
    for (WatchReport& report : reports) Queue(follower, std::move(report));
    Queue(follower, {WatchEvent::InSync, {}});
    follower->presented = true;
  } else if (!group.refusal.empty()) {
    Queue(follower, {WatchEvent::LostSync, {}}, {QueryOutcome::AnswerTooLarge, group.refusal});
  }
  woken_ = true;
  wake_.notify_one();
  return follower;
}

void Hub::Stop(const std::shared_ptr<WatchFollower>& follower) {
  std::unique_ptr<BusSubscription> dropped;
  std::unique_lock lock(mutex_);
  follower->stopped = true;
  if (const auto entry = groups_.find(follower->service_type); entry != groups_.end()) {
    auto& followers = entry->second.followers;
    followers.erase(std::remove(followers.begin(), followers.end(), follower), followers.end());
    if (followers.empty()) {
      dropped = std::move(entry->second.subscription);
      EndSync(entry->second);
      groups_.erase(entry);
    }
  }
  if (std::this_thread::get_id() != thread_id_) {
    handler_done_.wait(lock, [&] { return running_ != follower.get(); });
  }
  lock.unlock();
  // `dropped` goes here, without the lock its handler takes.
}

bool Hub::IsIdle() {
  const std::lock_guard lock(mutex_);
  return groups_.empty();
}

void Hub::Arrive(Arrival arrival) {
  const std::lock_guard lock(mutex_);
  arrivals_.push_back(std::move(arrival));
  wake_.notify_one();
}

void Hub::Wake() {
  const std::lock_guard lock(mutex_);
  woken_ = true;
  wake_.notify_one();
}

void Hub::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (groups_.empty() && deliveries_.empty()) {
      // No watch left: the thread ends, and with it what it follows.
      Close(lock);
      return;
    }
    Clock::time_point now = Clock::now();
    if (!groups_.empty() &&
        (connection_ == nullptr || !connection_->IsOpen() || connection_refused_) &&
        now >= next_connect_) {
      Connect(lock, now);
      now = Clock::now();
    }
    if (connection_ != nullptr) {
      for (auto& [service_type, group] : groups_) {
        if (group.subscription == nullptr) Subscribe(service_type, group, now);
      }
    }
    while (!arrivals_.empty()) {
      Arrival arrival = std::move(arrivals_.front());
      arrivals_.pop_front();
      Take(std::move(arrival), now);
    }
    CheckClocks(now);
    if (!dropped_.empty()) {
      Subscriptions dropped = std::move(dropped_);
      lock.unlock();
      dropped.clear();
      lock.lock();
    }
    if (!deliveries_.empty()) {
      Deliver(lock);
      continue;
    }
    const auto woken = [this] { return woken_ || !arrivals_.empty(); };
    if (const Clock::time_point wake = NextWake(); wake == Clock::time_point::max()) {
      wake_.wait(lock, woken);
    } else {
      wake_.wait_until(lock, wake, woken);
    }
    woken_ = false;
  }
}

void Hub::Close(std::unique_lock<std::mutex>& lock) {
  // The thread ends on its own: what it lets go below is its own, and a
  // watch started meanwhile gets a thread of its own.
  running_thread_ = false;
  thread_.detach();
  if (beats_ != nullptr) dropped_.push_back(std::move(beats_));
  Subscriptions dropped = std::move(dropped_);
  const std::unique_ptr<RefusalBoard::Listener> refusals = std::move(refusals_);
  const std::shared_ptr<BusConnection> connection = std::move(connection_);
  connection_.reset();
  connection_refused_ = false;
  next_connect_ = {};
  lock.unlock();
  dropped.clear();
}

void Hub::Connect(std::unique_lock<std::mutex>& lock, Clock::time_point now) {
  for (auto& [service_type, group] : groups_) {
    LoseSync(group, now);
    if (group.subscription != nullptr) dropped_.push_back(std::move(group.subscription));
  }
  if (beats_ != nullptr) dropped_.push_back(std::move(beats_));
  Subscriptions dropped = std::move(dropped_);
  std::unique_ptr<RefusalBoard::Listener> refusals = std::move(refusals_);
  std::shared_ptr<BusConnection> lost = std::move(connection_);
  connection_.reset();
  connection_refused_ = false;
  lock.unlock();
  // The subscriptions of a lost connection go before it does.
  dropped.clear();
  refusals.reset();
  lost.reset();
  SendStatus failure = SendStatus::NoBus;
  std::shared_ptr<BusConnection> fresh;
  if (const std::shared_ptr<const ClientBus> bus = bus_.lock()) {
    fresh = bus->Borrow(Clock::now() + std::chrono::milliseconds(bus->TimeOutMs()), failure);
  }
  if (fresh != nullptr) {
    // Whether the refusal is of the requests' inbox is seen as it comes: a
    // request sent later may have subscribed another.
    refusals = fresh->ListenForRefusals([this, on = fresh.get()](const BusRefusal& refusal) {
      Arrive(Arrival{{}, {}, 0, {}, {}, refusal, on->RequestsRefusedBy(refusal)});
    });
  }
  lock.lock();
  next_connect_ = Clock::now() + kRetry;
  if (fresh == nullptr) {
    // No try would change a refused login.
    if (failure == SendStatus::NotAuthorized) {
      while (!groups_.empty()) {
        Refuse(groups_.begin(), QueryOutcome::NotAuthorized, "the bus refused the login");
      }
    }
    return;
  }
  refusals_ = std::move(refusals);
  // The beats' subscription ends with the connection: then the thread
  // dials again without waiting for a clock.
  beats_ = fresh->Subscribe(
      kWatchBeatSubject,
      [this](const BusMessage& message) {
        Arrive(Arrival{{}, {}, 0, {}, ReadWatchBeat(message.payload), {}});
      },
      [this] { Wake(); });
  if (beats_ == nullptr) return;
  connection_ = std::move(fresh);
}

void Hub::Subscribe(const std::string& service_type, Group& group, Clock::time_point now) {
  group.subscription = connection_->Subscribe(
      WatchSubject(service_type).c_str(), [this, service_type](const BusMessage& message) {
        Arrive(Arrival{service_type, ReadWatchChange(message.payload), 0, {}, {}, {}});
      });
  group.next_sync = now;
}

void Hub::SendSync(const std::string& service_type, Group& group, Clock::time_point now) {
  group.next_sync = now + kRetry;
  DString request;
  try {
    request = QueryRequest(service_type);
  } catch (const std::exception&) {
    return;  // a type no query can ask for: the watch stays without nodes
  }
  const std::uint64_t sync = ++last_sync_;
  // The answer comes through the connection's inbox, to a hub that may have
  // gone by then.
  group.sync_request = connection_->Send(
      kWatchSyncSubject, request,
      [hub = weak_from_this(), sync](const SendOutcome& outcome, const DString& answer) {
        const std::shared_ptr<Hub> self = hub.lock();
        if (self == nullptr) return;
        Arrival arrival;
        arrival.sync = sync;
        if (outcome.status == SendStatus::Sent) {
          arrival.snapshot = ReadWatchSnapshot(std::string_view(answer.data(), answer.size()));
        }
        self->Arrive(std::move(arrival));
      });
  if (group.sync_request == 0) return;
  group.sync = sync;
  const std::shared_ptr<const ClientBus> bus = bus_.lock();
  group.sync_deadline =
      now + std::chrono::milliseconds(bus != nullptr ? bus->TimeOutMs() : Client::gDefMSTimeOut);
  group.waiting.clear();
  group.overflowed = false;
  syncs_.emplace(sync, service_type);
}

void Hub::LoseSync(Group& group, Clock::time_point now) {
  if (group.in_sync) Report(group, {{WatchEvent::LostSync, {}}});
  group.in_sync = false;
  EndSync(group);
  group.waiting.clear();
  group.next_sync = now;
}

void Hub::EndSync(Group& group) {
  if (group.sync == 0) return;
  syncs_.erase(group.sync);
  if (connection_ != nullptr) connection_->Abandon(group.sync_request);
  group.sync = 0;
  group.sync_request = 0;
}

Clock::time_point Hub::NextWake() const {
  Clock::time_point wake = Clock::time_point::max();
  const auto before = [&wake](Clock::time_point when) { wake = std::min(wake, when); };
  // The clocks are passed once `now` is beyond them.
  constexpr auto kBeyond = std::chrono::milliseconds(1);
  if (!groups_.empty() &&
      (connection_ == nullptr || !connection_->IsOpen() || connection_refused_)) {
    before(next_connect_);
  }
  for (const auto& [service_type, group] : groups_) {
    if (group.in_sync) {
      const auto beat = beats_seen_.find(group.followed);
      before(beat != beats_seen_.end() ? beat->second + kSilence + kBeyond : Clock::now());
    }
    if (group.sync != 0) before(group.sync_deadline + kBeyond);
    if (connection_ != nullptr && group.subscription != nullptr && !group.in_sync &&
        group.sync == 0) {
      before(group.next_sync);
    }
  }
  return wake;
}

void Hub::Take(Arrival arrival, Clock::time_point now) {
  if (arrival.beat) {
    TakeBeat(*arrival.beat, now);
    return;
  }
  if (arrival.refusal) {
    TakeRefusal(*arrival.refusal, arrival.refuses_requests, now);
    return;
  }
  if (arrival.sync != 0) {
    const auto sync = syncs_.find(arrival.sync);
    if (sync == syncs_.end()) return;
    const auto group = groups_.find(sync->second);
    syncs_.erase(sync);
    if (group == groups_.end() || group->second.sync != arrival.sync) return;
    group->second.sync_request = 0;  // ended by its answer
    if (arrival.snapshot) {
      TakeSnapshot(group->second, std::move(*arrival.snapshot), now);
    } else {
      // Refused (the instance is busy or behind): asked again after kRetry
      // rather than after the whole time-out.
      group->second.sync = 0;
      group->second.waiting.clear();
      group->second.overflowed = false;
    }
    return;
  }
  if (arrival.change) {
    // Types too long to be named by their subject may share one.
    if (arrival.service_type.size() > kLongestSubjectType &&
        arrival.change->node.ServiceType != arrival.service_type) {
      return;
    }
    const auto group = groups_.find(arrival.service_type);
    if (group != groups_.end()) TakeChange(group->second, std::move(*arrival.change), now);
  }
}

// Whether `change` of the followed instance comes right after what `group`
// took: it links to the last change taken, or to none while no node is held.
bool Follows(const Group& group, const WatchChange& change) {
  return change.sequence > group.last &&
         (change.previous == group.last || (change.previous == 0 && group.nodes.empty()));
}

void Hub::TakeBeat(const WatchBeat& beat, Clock::time_point now) {
  beats_seen_[beat.instance] = now;
  for (auto& [service_type, group] : groups_) {
    if (!group.in_sync || group.followed != beat.instance) continue;
    if (group.checked > beat.sequence) {
      LoseSync(group, now);  // a change taken that the instance never told
      continue;
    }
    group.checked = group.last;
  }
}

void Hub::TakeChange(Group& group, WatchChange change, Clock::time_point now) {
  if (!group.in_sync) {
    if (group.sync == 0) return;  // the next sync brings it
    if (group.waiting.size() < kMaxWaitingChanges) {
      group.waiting.push_back(std::move(change));
    } else {
      group.overflowed = true;
    }
    return;
  }
  if (change.instance != group.followed) return;
  if (!Follows(group, change)) {
    LoseSync(group, now);  // a change was missed, or this one is not the instance's
    return;
  }
  group.last = change.sequence;
  if (!change.file) MarkLocal(change.node);
  std::vector<WatchReport> reports;
  group.nodes.Apply(change.node, change.removed, reports);
  Report(group, reports);
}

void Hub::TakeSnapshot(Group& group, WatchSnapshot snapshot, Clock::time_point now) {
  EndSync(group);
  if (!snapshot.refusal.empty()) {
    TakeSyncRefusal(group, "the service refused to send its " + snapshot.refusal, now);
    return;
  }
  group.refusal.clear();
  for (std::size_t i = snapshot.file_nodes; i < snapshot.nodes.size(); ++i) {
    MarkLocal(snapshot.nodes[i]);
  }
  std::vector<WatchReport> reports;
  group.nodes.Replace(snapshot.nodes, reports);
  group.followed = std::move(snapshot.instance);
  group.last = snapshot.sequence;
  group.checked = snapshot.sequence;
  beats_seen_[group.followed] = now;
  // The changes that came while the sync was under way, after its own.
  bool complete = !group.overflowed;
  for (WatchChange& change : group.waiting) {
    if (!complete) break;
    if (change.instance != group.followed || change.sequence <= group.last) continue;
    if (!Follows(group, change)) {
      complete = false;
      break;
    }
    group.last = change.sequence;
    if (!change.file) MarkLocal(change.node);
    group.nodes.Apply(change.node, change.removed, reports);
  }
  group.waiting.clear();
  group.overflowed = false;
  // What changed is told to those who had the nodes before; the others get
  // the nodes once the set is complete.
  Report(group, reports);
  if (!complete) {
    group.next_sync = now;
    return;
  }
  group.in_sync = true;
  std::vector<WatchReport> present;
  group.nodes.Present(snapshot.nodes, present);
  for (const auto& follower : group.followers) {
    if (!follower->presented) {
      for (const WatchReport& report : present) Queue(follower, report);
      follower->presented = true;
    }
    Queue(follower, {WatchEvent::InSync, {}});
  }
}

void Hub::TakeSyncRefusal(Group& group, std::string reason, Clock::time_point now) {
  group.waiting.clear();
  group.overflowed = false;
  group.next_sync = now + kRefusedRetry;
  // Told once until a sync brings nodes again; a later refusal's figures
  // go to the watches started meanwhile.
  const bool told = !group.refusal.empty();
  group.refusal = std::move(reason);
  if (told) return;
  for (const auto& follower : group.followers) {
    Queue(follower, {WatchEvent::LostSync, {}}, {QueryOutcome::AnswerTooLarge, group.refusal});
  }
}

void Hub::TakeRefusal(const BusRefusal& refusal, bool refuses_requests, Clock::time_point now) {
  if (connection_ == nullptr) return;
  const std::string reason = "the bus refused the " + refusal.Describe();
  const bool subscription = refusal.kind == BusRefusal::Kind::Subscription;
  if ((subscription && (refusal.subject == kWatchBeatSubject || refuses_requests)) ||
      (!subscription && refusal.subject == kWatchSyncSubject)) {
    while (!groups_.empty()) Refuse(groups_.begin(), QueryOutcome::NotPermitted, reason);
    connection_refused_ = true;
    next_connect_ = now;
    return;
  }
  if (!subscription) return;
  for (auto entry = groups_.begin(); entry != groups_.end(); ++entry) {
    if (refusal.subject == WatchSubject(entry->first)) {
      Refuse(entry, QueryOutcome::NotPermitted, reason);
      return;
    }
  }
}

void Hub::Refuse(std::map<std::string, Group, std::less<>>::iterator entry, QueryOutcome outcome,
                 const std::string& reason) {
  Group& group = entry->second;
  for (const auto& follower : group.followers) {
    Queue(follower, {WatchEvent::Refused, {}}, {outcome, reason});
  }
  if (group.subscription != nullptr) dropped_.push_back(std::move(group.subscription));
  EndSync(group);
  groups_.erase(entry);
}

void Hub::CheckClocks(Clock::time_point now) {
  for (auto& [service_type, group] : groups_) {
    if (group.in_sync) {
      const auto beat = beats_seen_.find(group.followed);
      if (beat == beats_seen_.end() || now - beat->second > kSilence) LoseSync(group, now);
    }
    if (group.sync != 0 && now > group.sync_deadline) {
      EndSync(group);
      group.waiting.clear();
    }
    if (connection_ != nullptr && group.subscription != nullptr && !group.in_sync &&
        group.sync == 0 && now >= group.next_sync) {
      SendSync(service_type, group, now);
    }
  }
  std::erase_if(beats_seen_,
                [now](const auto& seen) { return now - seen.second > kForgetInstance; });
}

void Hub::Report(const Group& group, const std::vector<WatchReport>& reports) {
  for (const auto& follower : group.followers) {
    if (!follower->presented) continue;
    for (const WatchReport& report : reports) Queue(follower, report);
  }
}

void Hub::Queue(const std::shared_ptr<WatchFollower>& follower, WatchReport report,
                Standing standing) {
  deliveries_.push_back({follower, std::move(report), std::move(standing)});
}

void Hub::Deliver(std::unique_lock<std::mutex>& lock) {
  while (!deliveries_.empty()) {
    Delivery delivery = std::move(deliveries_.front());
    deliveries_.pop_front();
    if (delivery.follower->stopped) continue;
    running_ = delivery.follower.get();
    lock.unlock();
    const WatchEvent event = delivery.report.event;
    if (event == WatchEvent::InSync || event == WatchEvent::LostSync ||
        event == WatchEvent::Refused) {
      // Set before the handler's call, which may ask for it.
      const std::lock_guard standing(delivery.follower->refusal_mutex);
      delivery.follower->refusal = delivery.standing.refusal;
      delivery.follower->reason = std::move(delivery.standing.reason);
    }
    delivery.follower->handler(delivery.report.event, delivery.report.node);
    lock.lock();
    running_ = nullptr;
    handler_done_.notify_all();
  }
}

void Hub::MarkLocal(ServiceNode& node) const {
  node.IsLocal = !host_name_.empty() && strcasecmp(node.HostName.c_str(), host_name_.c_str()) == 0;
}

}  // namespace

std::shared_ptr<WatchFollower> StartWatch(std::shared_ptr<const ClientBus> bus,
                                          std::string_view service_type, Watch::Handler handler) {
  if (bus == nullptr) bus = ClientBus::Environment();
  return Hubs::Instance().Start(std::move(bus), service_type, std::move(handler));
}

void StopWatch(const std::shared_ptr<WatchFollower>& follower) { Hubs::Instance().Stop(follower); }

}  // namespace ORVA::ZeroConfig
