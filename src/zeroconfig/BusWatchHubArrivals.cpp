#include <utility>

#include "zeroconfig/BusWatchHub.h"

namespace ORVA::ZeroConfig {

// What arrives for the watches of a bus: beats, changes, the syncs' answers
// and the bus's refusals, turned into the followers' events.

using ServiceBus::Controller::BusRefusal;
using Clock = std::chrono::steady_clock;

namespace {

// Whether `change` of the followed instance comes right after what `group`
// took: it links to the last change taken, or to none while no node is held.
bool Follows(const WatchGroup& group, const WatchChange& change) {
  return change.sequence > group.last &&
         (change.previous == group.last || (change.previous == 0 && group.nodes.empty()));
}

}  // namespace

void BusWatchHub::Take(WatchArrival arrival, Clock::time_point now) {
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

void BusWatchHub::TakeBeat(const WatchBeat& beat, Clock::time_point now) {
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

void BusWatchHub::TakeChange(WatchGroup& group, WatchChange change, Clock::time_point now) {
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
  Report(group, std::move(reports));
}

void BusWatchHub::TakeSnapshot(WatchGroup& group, WatchSnapshot snapshot, Clock::time_point now) {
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
  Report(group, std::move(reports));
  if (!complete) {
    group.next_sync = now;
    return;
  }
  group.in_sync = true;
  const WatchReports in_sync = ReportsOf({{WatchEvent::InSync, {}}});
  WatchReports joining;  // made for the first follower that needs it
  for (const auto& follower : group.followers) {
    if (follower->presented) {
      Queue(follower, in_sync);
      continue;
    }
    if (joining == nullptr) {
      std::vector<WatchReport> present;
      group.nodes.Present(snapshot.nodes, present);
      present.push_back({WatchEvent::InSync, {}});
      joining = ReportsOf(std::move(present));
    }
    Queue(follower, joining);
    follower->presented = true;
  }
}

void BusWatchHub::TakeSyncRefusal(WatchGroup& group, std::string reason, Clock::time_point now) {
  group.waiting.clear();
  group.overflowed = false;
  group.next_sync = now + kRefusedRetry;
  // Told once until a sync brings nodes again; a later refusal's figures
  // go to the watches started meanwhile.
  const bool told = !group.refusal.empty();
  group.refusal = std::move(reason);
  if (told) return;
  const WatchReports lost = ReportsOf({{WatchEvent::LostSync, {}}});
  for (const auto& follower : group.followers) {
    Queue(follower, lost, {QueryOutcome::AnswerTooLarge, group.refusal});
  }
}

void BusWatchHub::TakeRefusal(const BusRefusal& refusal, bool refuses_requests,
                              Clock::time_point now) {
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

void BusWatchHub::Refuse(std::map<std::string, WatchGroup, std::less<>>::iterator entry,
                         QueryOutcome outcome, const std::string& reason) {
  WatchGroup& group = entry->second;
  const WatchReports refused = ReportsOf({{WatchEvent::Refused, {}}});
  for (const auto& follower : group.followers) Queue(follower, refused, {outcome, reason});
  if (group.subscription != nullptr) dropped_.push_back(std::move(group.subscription));
  EndSync(group);
  groups_.erase(entry);
}

}  // namespace ORVA::ZeroConfig
