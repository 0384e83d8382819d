#include "NodeView.h"

#include <chrono>
#include <vector>

// NodeView's side of expiry: the deadlines the expiry thread waits for and
// takes, and what it reports of each removal.

namespace zeroconfig::service {
namespace {

// The most deadlines taken in one go, so that a burst does not hold the
// lock of the nodes long.
constexpr std::size_t kDeadlineBatch = 256;
// Without the bus nothing can be removed: the expiry looks again this
// often rather than count failures.
constexpr auto kBusRetry = std::chrono::milliseconds(250);

}  // namespace

bool NodeView::WaitForDue(const std::function<bool()>& connected) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!deadlines_stopped_) {
    if (!connected()) {
      deadlines_changed_.wait_for(lock, kBusRetry);
      continue;
    }
    const std::optional<std::int64_t> next = deadlines_.NextDue();
    const std::int64_t now = clock_.NowNs();
    if (!next) {
      deadlines_changed_.wait(lock);
    } else if (*next > now) {
      deadlines_changed_.wait_for(lock, clock_.WaitBefore(*next));
    } else {
      return true;
    }
  }
  return false;
}

std::vector<Doomed> NodeView::TakeDue() {
  std::vector<Doomed> doomed;
  const std::lock_guard<std::mutex> order(change_mutex_);
  std::vector<Change> changes;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    const std::int64_t taken_at = clock_.NowNs();
    for (HeldNode* held : deadlines_.TakeDue(taken_at, kDeadlineBatch)) {
      if (held->phase == Phase::Online) {
        changes.push_back({RegistryChange::Offline, Shown(*held, taken_at)});
        Schedule(*held, taken_at);
        // Taken so late that it is past its three TTLs as well (the process
        // stood still, the clock was set forward): gone for the listeners too.
        if (!IsShown(held->phase)) {
          changes.push_back(Gone(*held, taken_at));
        }
        continue;
      }
      if (IsShown(held->phase)) {
        // Past its three TTLs: gone for the answers, the listeners and the
        // counts now, whether or not the bucket takes the removal.
        changes.push_back(Gone(*held, taken_at));
        Recount(held->phase, Phase::Expiring);
      }
      held->phase = Phase::Expiring;
      doomed.push_back({held->announced.node.ServiceType, held->announced.node.ServiceName,
                        held->revision, held->announced.ttl_seconds});
    }
  }
  Tell(changes);
  return doomed;
}

void NodeView::RemovalSucceeded(const Doomed& doomed) {
  const std::lock_guard<std::mutex> order(change_mutex_);
  std::vector<Change> changes;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    const HeldNode* held = Find(doomed.service_type, doomed.service_name);
    // Renewed or removed meanwhile: the follower brought it.
    if (held != nullptr && held->revision == doomed.revision) {
      Bury(doomed.service_type, doomed.service_name, changes);
    }
  }
  Tell(changes);
}

bool NodeView::RemovalFailed(
    const Doomed& doomed,
    const std::function<std::optional<std::int64_t>(int failures)>& retry_at) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // Renewed or removed meanwhile: the follower brought it.
  HeldNode* held = FindIn(nodes_, doomed.service_type, doomed.service_name);
  if (held == nullptr || held->revision != doomed.revision) return false;
  const std::optional<std::int64_t> due = retry_at(++held->failed_removals);
  if (!due) {
    held->phase = Phase::Abandoned;
    return true;
  }
  deadlines_.Schedule(held, *due);
  return false;
}

void NodeView::StopDeadlines() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    deadlines_stopped_ = true;
  }
  deadlines_changed_.notify_all();
}

bool NodeView::DeadlinesStopped() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return deadlines_stopped_;
}

}  // namespace zeroconfig::service
