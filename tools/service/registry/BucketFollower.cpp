#include "BucketFollower.h"

#include <algorithm>
#include <utility>

#include "BucketKey.h"
#include "Request.h"
#include "protocol/BusProtocol.h"

namespace zeroconfig::service {
namespace {

// Making the watcher's consumer scans the bucket's stream, values and delete
// markers alike: about 2.6 s for a million on a quiet server. Its waits
// allow 10 ms for every thousand messages, the quick one at least its
// usual wait and the patient one that much past the full wait; the start
// gives the nodes as much more to arrive. The watcher's context also
// waits so long to delete the consumer when it goes.
constexpr std::int64_t kWatchWaitPerThousandMs = 10;
constexpr auto kReadTimeOut = std::chrono::seconds(30);
// The follower waits for the watcher in slices of this, so that it sees a
// request to stop at once, whatever the bus does.
constexpr auto kStopSlice = std::chrono::milliseconds(200);
// How often the follower looks at the bucket's stream for a deletion, a
// new creation or a purge.
constexpr auto kLookInterval = std::chrono::seconds(1);
// Delete markers are purged 30 s after they were made: a follower that may
// have missed some (away from the bus, held up or its watcher behind for
// longer than a third of that) reads the bucket afresh instead of trusting
// its copy.
constexpr auto kBehindLimit = std::chrono::seconds(10);

// The wait for making the watcher of a bucket whose stream holds
// `messages`, patient or quick.
std::int64_t WatchWaitMs(std::uint64_t messages, bool patient) {
  const std::int64_t scan = static_cast<std::int64_t>(messages / 1000) * kWatchWaitPerThousandMs;
  return patient ? kJetStreamWaitMs + scan : std::max(kQuickWaitMs, scan);
}

}  // namespace

BucketFollower::BucketFollower(BucketStore& store, NodeView& view, const Clock& clock,
                               const Log& log)
    : store_(store), view_(view), clock_(clock), log_(log) {}

BucketFollower::~BucketFollower() {
  Stop();
  ReleaseWatcher();
}

void BucketFollower::Start() {
  read_limit_ = kReadTimeOut +
                std::chrono::milliseconds(WatchWaitMs(read_messages_, true) - kJetStreamWaitMs);
  thread_ = std::thread([this] { Follow(); });
}

bool BucketFollower::WaitUntilRead() {
  std::unique_lock<std::mutex> lock(covered_mutex_);
  return covered_changed_.wait_for(lock, read_limit_, [this] { return read_; });
}

void BucketFollower::RequestStop() noexcept {
  {
    const std::lock_guard<std::mutex> lock(stop_mutex_);
    stopping_ = true;
  }
  stop_requested_.notify_all();
}

void BucketFollower::Stop() noexcept {
  RequestStop();
  if (thread_.joinable()) thread_.join();
  // Unsubscribed, the watcher leaves nothing for a drain of the connection
  // to wait for, even while other instances write the bucket. Without the
  // bus its messages stop anyway, and unsubscribing would wait for it.
  if (watcher_ != nullptr && store_.Connected()) kvWatcher_Stop(watcher_);
}

void BucketFollower::ReleaseWatcher() noexcept {
  kvWatcher_Destroy(watcher_);
  watcher_ = nullptr;
  kvStore_Destroy(watched_);
  watched_ = nullptr;
  jsCtx_Destroy(watching_js_);
  watching_js_ = nullptr;
}

void BucketFollower::Cover(std::uint64_t sequence) {
  {
    const std::lock_guard<std::mutex> lock(covered_mutex_);
    covered_ = sequence;
  }
  covered_changed_.notify_all();
}

bool BucketFollower::CatchUp(std::chrono::milliseconds limit) const {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  const StreamState stream = store_.ReadStream(false);
  if (stream.status != NATS_OK) return false;
  std::unique_lock<std::mutex> lock(covered_mutex_);
  return covered_changed_.wait_until(lock, give_up,
                                     [&] { return covered_ >= stream.last_sequence; });
}

natsStatus BucketFollower::Reread(bool patient) {
  Cover(0);
  ReleaseWatcher();
  staging_.reset();
  stream_ = StreamMark{};
  brought_ = 0;
  looked_arrivals_.reset();
  behind_ = nullptr;
  read_messages_ = 0;
  if (stopping_) return NATS_ILLEGAL_STATE;
  if (!store_.Connected()) return NATS_CONNECTION_DISCONNECTED;
  reread_step_ = "reading the stream's state";
  // Read before the watcher starts: whatever comes after, it brings. A
  // bucket not there yet is created below.
  if (const StreamState stream = store_.ReadStream(patient); stream.status == NATS_OK) {
    stream_ = StreamMark{stream.created_ns, true, stream.last_sequence, stream.last_sequence, 0};
    read_messages_ = stream.messages;
  }
  // The watcher's handle waits as its consumer's creation may, which grows
  // with the stream when patient.
  watching_js_ =
      JetStreamWaiting(store_.connection(), WatchWaitMs(read_messages_, patient)).release();
  if (watching_js_ == nullptr) return NATS_NO_MEMORY;
  reread_step_ = "opening the bucket";
  natsStatus status = store_.Open(watching_js_, &watched_);
  if (status != NATS_OK) return status;
  kvWatchOptions options;
  kvWatchOptions_Init(&options);
  reread_step_ = "starting the watcher";
  status = kvStore_WatchAll(&watcher_, watched_, &options);
  if (status != NATS_OK) return status;
  staging_.emplace();
  return NATS_OK;
}

std::optional<BucketFollower::WatchedEntry> BucketFollower::Decode(kvEntry* entry) {
  WatchedEntry watched;
  watched.key = kvEntry_Key(entry);
  if (!NameOfKey(watched.key, watched.service_type, watched.service_name)) return std::nullopt;
  watched.revision = kvEntry_Revision(entry);
  watched.created_ns = kvEntry_Created(entry);
  if (kvEntry_Operation(entry) != kvOp_Put) {
    watched.removal = true;
    return watched;
  }
  try {
    watched.announced =
        ReadStoredAnnouncement(std::string_view(static_cast<const char*>(kvEntry_Value(entry)),
                                                static_cast<std::size_t>(kvEntry_ValueLen(entry))));
    if (watched.announced.node.ServiceType != watched.service_type ||
        watched.announced.node.ServiceName != watched.service_name) {
      watched.fault = "its key names another node";
    }
  } catch (const RequestError& error) {
    watched.fault = error.what();
  }
  return watched;
}

void BucketFollower::Apply(WatchedEntry entry) {
  const std::string& key = entry.key;
  const std::string& service_type = entry.service_type;
  const std::string& service_name = entry.service_name;
  const std::uint64_t revision = entry.revision;
  if (entry.removal) {
    unreadable_.erase(key);
    if (!staging_) {
      view_.ApplyRemoval(key, service_type, service_name, revision);
      return;
    }
    // A marker found in the bucket read afresh may be an instance's that
    // is gone: it is purged here too.
    store_.PurgeLater(key, revision, entry.created_ns);
    view_.ForgetBurial(key, revision);
    NodeView::Unstage(*staging_, service_type, service_name, revision);
    return;
  }
  if (!entry.fault.empty()) {
    // Logged once for each value: the next look at the key is its next write.
    const auto [seen, first] = unreadable_.try_emplace(key, revision);
    if (first || seen->second != revision) {
      seen->second = revision;
      log_.Warning("the bucket holds an unreadable node " + LogName(service_type, service_name) +
                   " (" + entry.fault + "); ignored");
    }
    // What the bucket no longer holds in a readable form goes.
    if (staging_) {
      NodeView::Unstage(*staging_, service_type, service_name, revision);
    } else {
      view_.RemoveUpTo(service_type, service_name, revision);
    }
    return;
  }
  unreadable_.erase(key);
  HeldNode node{std::move(entry.announced), revision, clock_.FromBucket(entry.created_ns)};
  if (staging_) {
    NodeView::Stage(*staging_, std::move(node));
  } else {
    view_.ApplyPut(std::move(node));
  }
}

bool BucketFollower::ReadStalled() {
  const bool stalled = looked_arrivals_ && *looked_arrivals_ == arrivals_;
  looked_arrivals_ = arrivals_;
  if (stalled) {
    log_.Warning(std::string("the reading of the bucket ") + store_.bucket() +
                 " stopped; reading it afresh");
  }
  return stalled;
}

bool BucketFollower::BucketChanged() {
  if (!store_.Connected()) return false;
  // What the view holds is read before the stream's state is asked for:
  // writes acknowledged in between then only raise the stream's figures, and
  // cannot make a healthy bucket look purged or set back.
  const NodeView::Extent held = view_.extent();
  const StreamState stream = store_.ReadStream(false);
  if (stream.status == NATS_NOT_FOUND || stream.code == JSStreamNotFoundErr) {
    log_.Warning(std::string("the bucket ") + store_.bucket() +
                 " is gone; creating it anew and reading it");
    return true;
  }
  if (stream.status != NATS_OK) return false;
  if (!stream_.known) {
    // Where the stream stood when the watcher started is not known: none of
    // it counts as brought until the watcher brings it.
    stream_ = StreamMark{stream.created_ns, true, 0, stream.last_sequence, brought_};
    return false;
  }
  // A watcher whose consumer went with a server, and was not made anew,
  // brings nothing more and reports no error: it is found out when a
  // revision the stream held at the last look has still not come, and
  // nothing else came meanwhile either (a watcher that is only behind
  // makes progress).
  const bool stalled = stream_.looked_seq > stream_.start_seq && brought_ < stream_.looked_seq &&
                       brought_ == stream_.looked_brought;
  stream_.looked_seq = stream.last_sequence;
  stream_.looked_brought = brought_;
  std::string what;
  if (stream.created_ns != stream_.created_ns) {
    what = "was created anew";
  } else if (stream.messages < held.held) {
    what = "was purged";
  } else if (stream.last_sequence < held.highest_revision) {
    what = "went back to an earlier revision";
  } else if (stalled) {
    log_.Warning(std::string("the watch of the bucket ") + store_.bucket() +
                 " stopped bringing its changes; reading it afresh");
    return true;
  } else {
    return false;
  }
  log_.Warning(std::string("the bucket ") + store_.bucket() + " " + what + "; reading it afresh");
  return true;
}

void BucketFollower::Follow() {
  auto next_look = std::chrono::steady_clock::now() + kLookInterval;
  for (;;) {
    if (stopping_) return;
    if (watcher_ == nullptr) {
      // A read afresh that failed (the bus away, JetStream busy): later.
      std::unique_lock<std::mutex> lock(stop_mutex_);
      if (stop_requested_.wait_for(lock, kLookInterval, [this] { return stopping_.load(); })) {
        return;
      }
      lock.unlock();
      // After a quick try that failed, JetStream is given the patient wait:
      // a cluster that has just lost a server, or a large bucket, may take
      // longer than a quick call allows to make a consumer, every time.
      const natsStatus status = Reread(reread_failing_);
      if (status != NATS_OK && !reread_failing_) {
        log_.Warning(std::string("cannot read the bucket afresh: ") + reread_step_ + " failed (" +
                     natsStatus_GetText(status) + "); trying again every second");
      }
      reread_failing_ = status != NATS_OK;
      continue;
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::min<std::chrono::steady_clock::duration>(next_look - std::chrono::steady_clock::now(),
                                                      kStopSlice));
    kvEntry* entry = nullptr;
    const natsStatus status =
        kvWatcher_Next(&entry, watcher_, std::max<std::int64_t>(1, wait.count()));
    if (status == NATS_OK) {
      ++arrivals_;
      if (entry == nullptr) {
        // A null entry marks the end of the bucket's initial values.
        if (staging_) {
          view_.Replace(std::move(*staging_));
          staging_.reset();
          const std::lock_guard<std::mutex> lock(covered_mutex_);
          read_ = true;
        }
      } else {
        // Every entry counts as brought, one of a key that names no node too.
        brought_ = std::max(brought_, kvEntry_Revision(entry));
        // A change that comes long after it was made: markers made since
        // may be purged before the watcher gets to them.
        if (!staging_ &&
            NowNs() - kvEntry_Created(entry) > std::chrono::nanoseconds(kBehindLimit).count()) {
          behind_ = "its watcher fell behind";
        }
        std::optional<WatchedEntry> watched = Decode(entry);
        kvEntry_Destroy(entry);
        if (watched) Apply(std::move(*watched));
      }
      // Once read whole, the view holds the bucket up to what the watcher
      // brought, and at least up to where the stream stood when the watcher
      // started.
      if (!staging_) Cover(std::max(brought_, stream_.start_seq));
    } else if (status != NATS_TIMEOUT) {
      if (stopping_ || natsConnection_IsClosed(store_.connection())) return;
      log_.Warning(std::string("lost the watch of the bucket (") + natsStatus_GetText(status) +
                   "); reading it afresh");
      Reread(false);
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= next_look) {
      // A look far later than due: this process or thread stood still.
      if (now - next_look > kBehindLimit) behind_ = "it was held up";
      next_look = now + kLookInterval;
      if (!store_.Connected()) {
        if (!away_since_) away_since_ = now;
      } else if (away_since_) {
        if (now - *away_since_ > kBehindLimit) behind_ = "it was away from the bus";
        away_since_.reset();
      }
      if (watcher_ != nullptr && !staging_ && behind_ != nullptr && store_.Connected()) {
        log_.Warning(std::string("the registry may have missed removals (") + behind_ +
                     "); reading the bucket afresh");
        Reread(false);
      } else if (watcher_ != nullptr && (staging_ ? ReadStalled() : BucketChanged())) {
        Reread(false);
      }
    }
  }
}

}  // namespace zeroconfig::service
