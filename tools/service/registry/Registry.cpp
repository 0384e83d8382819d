#include "Registry.h"

#include <thread>
#include <utility>

#include "BucketKey.h"
#include "Request.h"
#include "protocol/BusProtocol.h"

namespace zeroconfig::service {
namespace {

// A JetStream cluster that starts with the service takes a moment to choose
// its leader; until then the service tries again.
constexpr auto kJetStreamStartTimeOut = std::chrono::seconds(30);
constexpr auto kJetStreamRetry = std::chrono::milliseconds(250);
// How often a bucket that cannot be reached (a region cut off) is tried
// again, after each try's own wait.
constexpr auto kUnreachableRetry = std::chrono::milliseconds(500);
// How long a judgement on a node this instance may not have seen (another
// owner's online node, or one it does not hold) first waits for it to hold
// what the bucket holds: a change made through another instance may not
// have reached it yet.
constexpr auto kCatchUpBeforeRefusal = std::chrono::milliseconds(500);

}  // namespace

Registry::Registry(natsConnection* connection, const Log& log, RegistrySettings settings,
                   const Clock& clock, BucketPlace place,
                   const std::vector<natsConnection*>& writers)
    : log_(log),
      role_(place.role),
      store_(connection, settings.replicas, std::move(place.bucket), std::move(place.cluster),
             writers, role_ == BucketRole::kOwn),
      view_(std::move(settings.host_name), settings.max_nodes, clock),
      follower_(store_, view_, clock, log),
      expiry_(store_, view_, clock, log, role_ == BucketRole::kOwn) {
  if (role_ == BucketRole::kFollowed) {
    opening_ = std::thread([this] { OpenWhenReachable(); });
    return;
  }
  try {
    Open();
    follower_.Start();
    expiry_.Start();
    if (!follower_.WaitUntilRead())
      throw RegistryError("the bucket's nodes did not arrive in time");
  } catch (...) {
    StopFollowing();
    throw;
  }
}

Registry::~Registry() { StopFollowing(); }

void Registry::Open() {
  const auto give_up = std::chrono::steady_clock::now() + kJetStreamStartTimeOut;
  bool waiting = false;
  for (bool retry = false;; retry = true) {
    const natsStatus status = TryOpen(retry);
    if (status == NATS_OK) return;
    if (std::chrono::steady_clock::now() > give_up) {
      throw RegistryError(std::string("cannot open and watch the bucket ") + store_.bucket() +
                          ": " + natsStatus_GetText(status));
    }
    if (!waiting) {
      log_.Warning(std::string("JetStream is not ready (") + natsStatus_GetText(status) +
                   "); trying again");
      waiting = true;
    }
    std::this_thread::sleep_for(kJetStreamRetry);
  }
}

natsStatus Registry::TryOpen(bool retry) {
  natsStatus status = store_.AskJetStream();
  // Another region's bucket is only read, with the quick waits, so that the
  // tries while it cannot be reached follow each other closely.
  if (status == NATS_OK && role_ == BucketRole::kFollowed) return follower_.Reread(false);
  if (status == NATS_OK) status = store_.OpenForWrites();
  if (status == NATS_OK) {
    status = follower_.Reread(retry);
    if (status == NATS_OK) return status;
    store_.ReleaseWrites();
  }
  return status;
}

void Registry::OpenWhenReachable() {
  bool logged = false;
  std::unique_lock<std::mutex> lock(opening_mutex_);
  for (bool retry = false; !stop_opening_; retry = true) {
    lock.unlock();
    std::string failure;
    try {
      const natsStatus status = TryOpen(retry);
      if (status == NATS_OK) {
        follower_.Start();
        expiry_.Start();
        if (logged) log_.Event("following the bucket " + store_.bucket() + " now");
        return;
      }
      failure = natsStatus_GetText(status);
    } catch (const RegistryError& error) {
      failure = error.what();
    }
    if (!logged) {
      log_.Warning("cannot open the bucket " + store_.bucket() + " (" + failure +
                   "); following it once it exists and can be reached");
      logged = true;
    }
    lock.lock();
    opening_stopped_.wait_for(lock, kUnreachableRetry, [this] { return stop_opening_; });
  }
}

void Registry::StopFollowing() noexcept {
  {
    const std::lock_guard<std::mutex> lock(opening_mutex_);
    stop_opening_ = true;
  }
  opening_stopped_.notify_all();
  if (opening_.joinable()) opening_.join();
  // Both asked first, so that they stop side by side.
  follower_.RequestStop();
  expiry_.RequestStop();
  follower_.Stop();
  expiry_.Stop();
  store_.StopPurging();
}

void Registry::CatchUpBeforeJudging() const {
  if (!follower_.CatchUp(kCatchUpBeforeRefusal)) {
    throw StoreError("its copy of the bucket is behind, so it cannot judge the node now");
  }
}

Registry::Stored Registry::Announce(const Announced& announced) {
  const Node& node = announced.node;
  const std::string key = KeyOf(node.ServiceType, node.ServiceName);
  const std::string value = WriteAnnouncement(announced);
  // A node this instance does not hold is created: the bucket takes that
  // only while the key holds no node (nothing, or a delete marker), so of
  // two owners announcing a new name through two instances at once exactly
  // one gets it. A write the bucket refuses that way, or as one judged on a
  // revision another instance has since replaced (a renewal that came
  // through it), is judged again once this instance has seen what the
  // other stored.
  bool caught_up = false;
  for (bool judged_again = false;; judged_again = true) {
    WriteVerdict verdict = view_.JudgeAnnouncement(announced, caught_up);
    if (verdict.catch_up_first) {
      CatchUpBeforeJudging();
      caught_up = true;
      verdict = view_.JudgeAnnouncement(announced, caught_up);
    }
    const bool reserved = verdict.stored == Stored::New;
    const StoreOutcome outcome =
        reserved ? store_.Create(key, value) : store_.Update(key, value, verdict.expected_revision);
    if (outcome.status != NATS_OK) {
      const std::string failure = StoreFailureText(outcome.status);
      if (reserved) view_.ReleaseReservation();
      if (!judged_again && follower_.CatchUp(kCatchUpBeforeRefusal) &&
          (!reserved || view_.Holds(node.ServiceType, node.ServiceName))) {
        caught_up = true;
        continue;
      }
      throw StoreError("the registry cannot store it now: " + failure);
    }
    view_.TakeWrite(announced, outcome.revision, reserved);
    return verdict.stored;
  }
}

bool Registry::Withdraw(const NodeName& name) {
  // The removal takes only the revision judged by the owner rules, never
  // one written meanwhile through another instance (a new owner's, say),
  // which the bucket then refuses to remove.
  std::optional<WriteVerdict> verdict = view_.JudgeWithdrawal(name, false);
  if (verdict && verdict->catch_up_first) {
    CatchUpBeforeJudging();
    verdict = view_.JudgeWithdrawal(name, true);
  }
  if (!verdict) return false;
  const natsStatus status =
      store_.Remove(KeyOf(name.ServiceType, name.ServiceName), verdict->expected_revision);
  if (status != NATS_OK) {
    throw StoreError("the registry cannot remove it now: " + StoreFailureText(status));
  }
  view_.TakeRemoval(name.ServiceType, name.ServiceName);
  return true;
}

}  // namespace zeroconfig::service
