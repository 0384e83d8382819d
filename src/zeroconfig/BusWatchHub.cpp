/*
 * One thread follows all watched types of a bus: it dials, subscribes, asks for syncs, takes what
 * arrives and runs the handlers. Start and Stop change the groups under the lock, while bus
 * callbacks only queue an arrival or set a flag and wake the thread. A group is subscribed first
 * and synced second; a lost connection or a silent instance sends it back to syncing. Sends,
 * dials, handlers and the end of subscriptions happen without the lock, since they may wait for
 * code that takes it, so state is looked up again afterwards.
 */
#include "zeroconfig/BusWatchHub.h"

#include <pthread.h>
#include <strings.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "zeroconfig/LibraryClock.h"
#include "zeroconfig/QueryExchange.h"

namespace ORVA::ZeroConfig {

using ServiceBus::Controller::BusConnection;
using ServiceBus::Controller::BusMessage;
using ServiceBus::Controller::BusRefusal;
using ServiceBus::Controller::BusSubscription;
using ServiceBus::Controller::RefusalBoard;
using ServiceBus::Controller::SendOutcome;
using ServiceBus::Controller::SendStatus;
using Clock = std::chrono::steady_clock;
using Subscriptions = std::vector<std::unique_ptr<BusSubscription>>;

// A follower joining a group in sync gets its nodes and InSync from what the hub already holds,
// without asking the service. One joining a refused group is told the refusal, and any other gets
// no event until a sync succeeds.
std::shared_ptr<WatchFollower> BusWatchHub::Start(std::shared_ptr<const ClientBus> bus,
                                                  std::string_view service_type,
                                                  Watch::Handler handler) {
  auto follower = std::make_shared<WatchFollower>(std::move(bus), std::string(service_type),
                                                  std::move(handler), generation_);
  const std::lock_guard lock(mutex_);
  if (!running_thread_) {
    // Arrivals left over belong to the connection of a thread that has ended.
    arrivals_.clear();
    running_thread_ = true;
    // The thread keeps the hub until it ends.
    thread_ = std::thread([self = shared_from_this()] { self->Run(); });
    // Kept apart from thread_, which has no id any more once Close has detached it.
    thread_id_ = thread_.get_id();
  }
  const auto [entry, created] = groups_.try_emplace(follower->service_type);
  WatchGroup& group = entry->second;
  group.followers.push_back(follower);
  if (group.in_sync) {
    Queue(follower, group.nodes.PresentAll());
    Queue(follower, ReportsOf({{WatchEvent::InSync, {}}}));
    // From now on Report includes this follower. Set any earlier, it could get changes ahead of
    // the nodes they apply to.
    follower->presented = true;
  } else if (!group.refusal.empty()) {
    Queue(follower, ReportsOf({{WatchEvent::LostSync, {}}}),
          {QueryOutcome::AnswerTooLarge, group.refusal});
  }
  // The flag, not the notify, carries the news: the thread may be busy rather than waiting, and
  // then finds it set before it sleeps.
  woken_ = true;
  wake_.notify_one();
  return follower;
}

// Once this returns, the follower's handler is not running and will not be called again, because
// Deliver checks stopped under the lock before each call. The exception is a Stop made from within
// a handler.
void BusWatchHub::Stop(const std::shared_ptr<WatchFollower>& follower) {
  std::unique_ptr<BusSubscription> dropped;
  std::unique_lock lock(mutex_);
  follower->stopped = true;
  if (const auto entry = groups_.find(follower->service_type); entry != groups_.end()) {
    auto& followers = entry->second.followers;
    followers.erase(std::remove(followers.begin(), followers.end(), follower), followers.end());
    if (followers.empty()) {
      // Moved out before the erase, which would otherwise destroy the subscription under the lock.
      dropped = std::move(entry->second.subscription);
      EndSync(entry->second);
      groups_.erase(entry);
    }
  }
  // On the hub's own thread the wait would be for the very handler that made this call, and would
  // never end.
  if (std::this_thread::get_id() != thread_id_) {
    handler_done_.wait(lock, [&] { return running_ != follower.get(); });
  }
  lock.unlock();
  // `dropped` goes here, without the lock its handler takes.
}

bool BusWatchHub::IsIdle() {
  const std::lock_guard lock(mutex_);
  return groups_.empty();
}

// Both notify once the lock is let go, so that the thread woken does not
// wait for it at once. The hub outlives the call: its subscriptions and
// listener, which call them, go before it.
void BusWatchHub::Arrive(WatchArrival arrival) {
  {
    const std::lock_guard lock(mutex_);
    arrivals_.push_back(std::move(arrival));
  }
  wake_.notify_one();
}

void BusWatchHub::Wake() {
  {
    const std::lock_guard lock(mutex_);
    woken_ = true;
  }
  wake_.notify_one();
}

void BusWatchHub::Run() {
  // Named for whoever lists the process's threads.
  pthread_setname_np(pthread_self(), "zc-watch");
  std::unique_lock lock(mutex_);
  for (;;) {
    // The last group may go while its final events are still queued, so the thread ends only when
    // those have been delivered too.
    if (groups_.empty() && deliveries_.empty()) {
      // No watch left: the thread ends, and with it what it follows.
      Close(lock);
      return;
    }
    const LibraryClock& clock = ProcessClock();
    Clock::time_point now = clock.Now();
    if (!groups_.empty() &&
        (connection_ == nullptr || !connection_->IsOpen() || connection_refused_) &&
        now >= next_connect_) {
      Connect(lock, now);
      // The dial may have taken up to the bus's time-out; with the old time, the syncs sent below
      // would have that much less time to be answered.
      now = clock.Now();
    }
    if (connection_ != nullptr) {
      for (auto& [service_type, group] : groups_) {
        if (group.subscription == nullptr) Subscribe(service_type, group, now);
      }
    }
    while (!arrivals_.empty()) {
      WatchArrival arrival = std::move(arrivals_.front());
      arrivals_.pop_front();
      Take(std::move(arrival), now);
    }
    // After the arrivals, so that a beat already waiting in the queue counts before its instance
    // is judged silent.
    CheckClocks(now);
    // Sent without the lock: opening the connection's inbox waits for its
    // refusal listeners, whose handler here takes the lock.
    if (!outgoing_.empty()) SendOutgoing(lock);
    if (!dropped_.empty()) {
      Subscriptions dropped = std::move(dropped_);
      lock.unlock();
      dropped.clear();
      lock.lock();
    }
    if (!deliveries_.empty()) {
      Deliver(lock);
      // Handlers ran without the lock and may have started or stopped watches, so the pass starts
      // over instead of sleeping on old state.
      continue;
    }
    const auto woken = [this] { return woken_ || !arrivals_.empty(); };
    if (const Clock::time_point wake = NextWake(); wake == Clock::time_point::max()) {
      wake_.wait(lock, woken);
    } else {
      wake_.wait_until(lock, clock.WakeBy(wake), woken);
    }
    // Cleared only here. A wake that came during the pass leaves the flag set, and the next wait
    // returns at once.
    woken_ = false;
  }
}

void BusWatchHub::Close(std::unique_lock<std::mutex>& lock) {
  // The thread ends on its own: what it lets go below is its own, and a
  // watch started meanwhile gets a thread of its own.
  running_thread_ = false;
  // A thread object still joinable must not be assigned over, or the process ends; detached,
  // thread_ is free for the next Start.
  thread_.detach();
  if (beats_ != nullptr) dropped_.push_back(std::move(beats_));
  // Declared first, so gone last: the listener's handler reads it.
  const std::shared_ptr<BusConnection> connection = std::move(connection_);
  Subscriptions dropped = std::move(dropped_);
  const std::unique_ptr<RefusalBoard::Listener> refusals = std::move(refusals_);
  connection_.reset();
  connection_refused_ = false;
  // A watch started later dials at once instead of waiting out the rest of kRetry.
  next_connect_ = {};
  lock.unlock();
  dropped.clear();
}

// Replaces the connection and everything tied to it. It is called and returns with the lock held,
// but lets it go while it destroys and dials, so groups may come and go meanwhile.
void BusWatchHub::Connect(std::unique_lock<std::mutex>& lock, Clock::time_point now) {
  for (auto& [service_type, group] : groups_) {
    // Must come before connection_ is moved away, because ending a sync abandons its request on
    // that connection.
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
  // The listener's handler uses the connection, so it goes first.
  refusals.reset();
  lost.reset();
  SendStatus failure = SendStatus::NoBus;
  std::shared_ptr<BusConnection> fresh;
  if (const std::shared_ptr<const ClientBus> bus = bus_.lock()) {
    // When the bus is gone already, fresh stays null and failure stays NoBus.
    fresh = bus->Borrow(Clock::now() + std::chrono::milliseconds(bus->TimeOutMs()), failure);
  }
  if (fresh != nullptr) {
    // Whether the refusal is of the requests' inbox is seen as it comes: a
    // request sent later may have subscribed another.
    refusals = fresh->ListenForRefusals([this, on = fresh.get()](const BusRefusal& refusal) {
      Arrive(WatchArrival{{}, {}, 0, {}, {}, refusal, on->RequestsRefusedBy(refusal)});
    });
  }
  lock.lock();
  // Counted from the end of the dial and set whatever its result: after a dial that failed in 5 s,
  // the next starts 1 s later, not at once.
  next_connect_ = ProcessClock().Now() + kRetry;
  if (fresh == nullptr) {
    // No try would change a refused login.
    if (failure == SendStatus::NotAuthorized) {
      while (!groups_.empty()) {
        // Refuse removes the group it is given, so begin() is another one each time and the loop
        // ends.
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
        Arrive(WatchArrival{{}, {}, 0, {}, ReadWatchBeat(message.payload), {}});
      },
      [this] { Wake(); });
  // Without beats no silence could be noticed, so connection_ stays null and Run dials again once
  // next_connect_ has passed.
  if (beats_ == nullptr) return;
  connection_ = std::move(fresh);
}

void BusWatchHub::Subscribe(const std::string& service_type, WatchGroup& group,
                            Clock::time_point now) {
  // The subscription comes before the first sync, so changes made while the snapshot is under way
  // are received instead of missed. The type is captured by copy, since its group may go before
  // the handler does.
  group.subscription = connection_->Subscribe(
      WatchSubject(service_type).c_str(), [this, service_type](const BusMessage& message) {
        Arrive(WatchArrival{service_type, ReadWatchChange(message.payload), 0, {}, {}, {}});
      });
  // Due now, so CheckClocks sends the first sync in this same pass.
  group.next_sync = now;
}

// Only queues the sync, with the lock held; SendOutgoing sends it later in the pass.
void BusWatchHub::SendSync(const std::string& service_type, WatchGroup& group,
                           Clock::time_point now) {
  // Set before the request is built, so that a type whose request throws is tried once per kRetry
  // and not on every pass.
  group.next_sync = now + kRetry;
  DString request;
  try {
    request = QueryRequest(service_type);
  } catch (const std::exception&) {
    return;  // a type no query can ask for: the watch stays without nodes
  }
  // Numbers start at 1, because 0 in a group means no sync under way.
  const std::uint64_t sync = ++last_sync_;
  outgoing_.push_back({service_type, sync, std::move(request)});
  group.sync = sync;
  const std::shared_ptr<const ClientBus> bus = bus_.lock();
  group.sync_deadline =
      now + std::chrono::milliseconds(
                bus != nullptr ? bus->TimeOutMs() : ServiceBus::Controller::Client::gDefMSTimeOut);
  group.waiting.clear();
  group.overflowed = false;
  syncs_.emplace(sync, service_type);
}

void BusWatchHub::SendOutgoing(std::unique_lock<std::mutex>& lock) {
  std::vector<OutgoingSync> outgoing = std::move(outgoing_);
  outgoing_.clear();
  // This copy keeps the connection alive while the lock is let go, and shows afterwards whether it
  // is still the current one.
  const std::shared_ptr<BusConnection> connection = connection_;
  lock.unlock();
  for (OutgoingSync& sync : outgoing) {
    // The answer comes through the connection's inbox, to a hub that may
    // have gone by then.
    sync.request_id = connection->Send(
        kWatchSyncSubject, sync.request,
        [hub = weak_from_this(), number = sync.number](const SendOutcome& outcome,
                                                       const DString& answer) {
          const std::shared_ptr<BusWatchHub> self = hub.lock();
          if (self == nullptr) return;
          WatchArrival arrival;
          arrival.sync = number;
          // A failed request arrives too, with its number but no snapshot, so the thread hears of
          // it before the deadline.
          if (outcome.status == SendStatus::Sent) {
            arrival.snapshot = ReadWatchSnapshot(std::string_view(answer.data(), answer.size()));
          }
          self->Arrive(std::move(arrival));
        });
  }
  lock.lock();
  for (const OutgoingSync& sync : outgoing) {
    const auto group = groups_.find(sync.service_type);
    // Compared by number, since the type alone is not enough: if it was stopped and started again
    // during the send of sync 5, its new group has sync 0 and must not take over request 5.
    if (group == groups_.end() || group->second.sync != sync.number || connection_ != connection) {
      // Ended meanwhile.
      if (sync.request_id != 0) connection->Abandon(sync.request_id);
    } else if (sync.request_id == 0) {
      syncs_.erase(sync.number);  // not sent: tried again after kRetry
      group->second.sync = 0;
    } else {
      // Kept so that EndSync can abandon the request.
      group->second.sync_request = sync.request_id;
    }
  }
}

void BusWatchHub::LoseSync(WatchGroup& group, Clock::time_point now) {
  // Reported only when leaving sync, so a group already out of sync does not repeat LostSync on
  // each further failure.
  if (group.in_sync) Report(group, {{WatchEvent::LostSync, {}}});
  group.in_sync = false;
  EndSync(group);
  group.waiting.clear();
  group.next_sync = now;
}

// Without its entry in syncs_ and its number in the group, a late answer belongs to no sync. Does
// nothing when none is under way.
void BusWatchHub::EndSync(WatchGroup& group) {
  if (group.sync == 0) return;
  syncs_.erase(group.sync);
  if (connection_ != nullptr) connection_->Abandon(group.sync_request);
  group.sync = 0;
  group.sync_request = 0;
}

// Mirrors the conditions of CheckClocks and of Run's connect: a time they act on but missing here
// would be slept through.
Clock::time_point BusWatchHub::NextWake() const {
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
      // With no beat on record the group is already due to lose sync, so the thread must not sleep
      // at all.
      before(beat != beats_seen_.end() ? beat->second + kSilence + kBeyond : ProcessClock().Now());
    }
    // CheckClocks tests for strictly later: at a deadline of 5000 ms it does nothing at 5000 but
    // acts at 5001. Waking at the exact time would only spin. next_sync below is tested with >=
    // and needs no extra millisecond.
    if (group.sync != 0) before(group.sync_deadline + kBeyond);
    if (connection_ != nullptr && group.subscription != nullptr && !group.in_sync &&
        group.sync == 0) {
      before(group.next_sync);
    }
  }
  return wake;
}

void BusWatchHub::CheckClocks(Clock::time_point now) {
  for (auto& [service_type, group] : groups_) {
    if (group.in_sync) {
      const auto beat = beats_seen_.find(group.followed);
      // LoseSync makes the next sync due now, so the last check of this round can send it in the
      // same pass.
      if (beat == beats_seen_.end() || now - beat->second > kSilence) LoseSync(group, now);
    }
    if (group.sync != 0 && now > group.sync_deadline) {
      // The next sync was set to kRetry after this one was sent. With a time-out of 5 s that
      // second has long passed, and a new sync goes out below at once.
      EndSync(group);
      group.waiting.clear();
    }
    if (connection_ != nullptr && group.subscription != nullptr && !group.in_sync &&
        group.sync == 0 && now >= group.next_sync) {
      SendSync(service_type, group, now);
    }
  }
  // Keeps the map from growing with instances that are gone.
  std::erase_if(beats_seen_,
                [now](const auto& seen) { return now - seen.second > kForgetInstance; });
}

void BusWatchHub::Report(const WatchGroup& group, std::vector<WatchReport> reports) {
  if (reports.empty()) return;
  const WatchReports shared = ReportsOf(std::move(reports));
  for (const auto& follower : group.followers) {
    // A follower not yet presented has no nodes to apply a change to; it gets the whole set later.
    // The others share one list instead of a copy each.
    if (follower->presented) Queue(follower, shared);
  }
}

void BusWatchHub::Queue(const std::shared_ptr<WatchFollower>& follower, WatchReports reports,
                        WatchStanding standing) {
  deliveries_.push_back({follower, std::move(reports), std::move(standing)});
}

// Runs handlers one at a time, in the order queued, with the lock let go around each, so a handler
// may itself call Start or Stop. What they queue is delivered before this returns.
void BusWatchHub::Deliver(std::unique_lock<std::mutex>& lock) {
  while (!deliveries_.empty()) {
    // Moved into a local, which keeps the follower and its reports alive while unlocked, even if
    // Stop drops the group's hold on it.
    const WatchDelivery delivery = std::move(deliveries_.front());
    deliveries_.pop_front();
    WatchFollower& follower = *delivery.follower;
    for (const WatchReport& report : *delivery.reports) {
      // A handler may have stopped it, its own included.
      if (follower.stopped) break;
      // Set before the lock is let go, so a Stop that gets the lock during the call sees whose
      // handler runs and waits for it.
      running_ = &follower;
      lock.unlock();
      if (report.event == WatchEvent::InSync || report.event == WatchEvent::LostSync ||
          report.event == WatchEvent::Refused) {
        // Set before the handler's call, which may ask for it.
        const std::lock_guard standing(follower.refusal_mutex);
        follower.refusal = delivery.standing.refusal;
        follower.reason = delivery.standing.reason;
      }
      follower.handler(report.event, report.node);
      lock.lock();
      running_ = nullptr;
      handler_done_.notify_all();
    }
  }
}

// Host names are compared without regard to case, so "NODE7" matches "node7". When this machine's
// name is unknown, no node counts as local, not even one with an empty HostName.
void BusWatchHub::MarkLocal(ServiceNode& node) const {
  node.IsLocal = !host_name_.empty() && strcasecmp(node.HostName.c_str(), host_name_.c_str()) == 0;
}

}  // namespace ORVA::ZeroConfig
