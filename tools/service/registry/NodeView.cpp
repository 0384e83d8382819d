/*
 * Holds the nodes in memory, judges who may write them, and merges what the bucket brings by
 * revision, so that late or repeated news never replaces a newer value. A write is judged first,
 * which may reserve a place, and then ends in TakeWrite or ReleaseReservation. A change to the
 * nodes takes change_mutex_, then mutex_, collects its Change records under both and passes them
 * to Tell once mutex_ is free. Schedule derives a node's phase from its age and keeps the
 * deadlines and counts in step. Answers go by age instead of phase, so they stay right when the
 * expiry runs late.
 */
#include "NodeView.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "BucketKey.h"
#include "Log.h"
#include "Request.h"

namespace zeroconfig::service {

NodeView::NodeView(std::string host_name, std::size_t max_nodes, const Clock& clock)
    : host_name_(std::move(host_name)), max_nodes_(max_nodes), clock_(clock) {}

WriteVerdict NodeView::JudgeAnnouncement(const Announced& announced, bool caught_up) {
  const Node& node = announced.node;
  WriteVerdict verdict;
  const std::lock_guard<std::mutex> lock(mutex_);
  if (const HeldNode* held = Find(node.ServiceType, node.ServiceName); held != nullptr) {
    // Judged by age, not by phase, so a name is free the moment its TTL has run out: stored at 100
    // s with a TTL of 60 s, it is refused to others at 159 s and open to them at 160 s.
    if (held->announced.owner_digest != announced.owner_digest && IsOnline(*held, clock_.NowNs())) {
      if (!caught_up) {
        verdict.catch_up_first = true;
        return verdict;
      }
      throw RequestError(
          "the name is taken: a node of this type and name is online, announced by another "
          "owner");
    }
    verdict.stored =
        SameAnnouncement(held->announced, announced) ? Stored::Renewed : Stored::Changed;
    verdict.expected_revision = held->revision;
  } else if (ShownCount() + pending_new_ >= max_nodes_) {
    // Writes in flight count as well: with a bound of 100, 97 shown and 2 pending, one more is let
    // in and the next is refused.
    throw RequestError("the registry is full (" + NodeCount(max_nodes_) + ")");
  } else {
    // Held while the write is in flight, so that writes at once of new
    // nodes cannot take the registry past its bound together.
    ++pending_new_;
  }
  return verdict;
}

void NodeView::ReleaseReservation() noexcept {
  const std::lock_guard<std::mutex> lock(mutex_);
  // Must be called once for a reservation, and not after a TakeWrite that was told of it: the
  // count is unsigned and would wrap below zero.
  --pending_new_;
}

std::optional<WriteVerdict> NodeView::JudgeWithdrawal(const NodeName& name, bool caught_up) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  const HeldNode* held = Find(name.ServiceType, name.ServiceName);
  // A node not held, or held online as another owner's, may be one whose
  // latest change another instance stored and this one has not seen yet.
  const bool doubtful = held == nullptr || (held->announced.owner_digest != name.owner_digest &&
                                            IsOnline(*held, clock_.NowNs()));
  // Only catch_up_first means anything here; the caller must catch up and ask again before it uses
  // a revision.
  if (doubtful && !caught_up) return WriteVerdict{true};
  if (held == nullptr) return std::nullopt;
  if (doubtful) {
    throw RequestError(
        "the node is online and another owner's: only its owner may withdraw it until it goes "
        "offline");
  }
  WriteVerdict verdict;
  verdict.expected_revision = held->revision;
  return verdict;
}

bool NodeView::Holds(std::string_view service_type, std::string_view service_name) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return Find(service_type, service_name) != nullptr;
}

std::optional<Node> NodeView::NodeOf(std::string_view service_type,
                                     std::string_view service_name) const {
  // One reading of the clock serves both the lifetime test and IsOnline, so the two cannot
  // disagree.
  const std::int64_t now = clock_.NowNs();
  const std::lock_guard<std::mutex> lock(mutex_);
  const HeldNode* held = Find(service_type, service_name);
  if (held == nullptr || IsPastLifetime(*held, now)) return std::nullopt;
  return Shown(*held, now);
}

void NodeView::TakeWrite(const Announced& announced, std::uint64_t revision, bool reserved) {
  const std::lock_guard<std::mutex> order(change_mutex_);
  std::vector<Change> changes;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Given back under the same lock that stores the node, so no judgement in between finds the
    // place neither pending nor shown.
    if (reserved) --pending_new_;
    // Seen at once here; the follower brings the bucket's own time stamp.
    Upsert(HeldNode{announced, revision, clock_.NowNs()}, changes);
  }
  Tell(changes);
}

void NodeView::TakeRemoval(std::string_view service_type, std::string_view service_name) {
  const std::lock_guard<std::mutex> order(change_mutex_);
  std::vector<Change> changes;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    Bury(service_type, service_name, changes);
  }
  Tell(changes);
}

void NodeView::ApplyPut(HeldNode node) {
  const std::lock_guard<std::mutex> order(change_mutex_);
  std::vector<Change> changes;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    Upsert(std::move(node), changes);
  }
  Tell(changes);
}

void NodeView::ApplyRemoval(const std::string& key, std::string_view service_type,
                            std::string_view service_name, std::uint64_t revision) {
  const std::lock_guard<std::mutex> order(change_mutex_);
  // ForgetBurial locks mutex_ itself, and std::mutex is not recursive, so it has to run before the
  // lock below. change_mutex_ stays held over both steps, which keeps a put from being applied
  // between them.
  ForgetBurial(key, revision);
  std::vector<Change> changes;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    EraseUpTo(service_type, service_name, revision, changes);
  }
  Tell(changes);
}

void NodeView::ForgetBurial(const std::string& key, std::uint64_t revision) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // The grave holds the revision of the removed value, so only something later ends it: for a
  // value buried at 7, a removal at 8 clears the grave, while one at 5 is older news and leaves
  // it.
  if (const auto grave = buried_.find(key); grave != buried_.end() && grave->second < revision) {
    buried_.erase(grave);
  }
}

void NodeView::RemoveUpTo(std::string_view service_type, std::string_view service_name,
                          std::uint64_t revision) {
  const std::lock_guard<std::mutex> order(change_mutex_);
  std::vector<Change> changes;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    EraseUpTo(service_type, service_name, revision, changes);
  }
  Tell(changes);
}

// Takes no lock: `staging` belongs to the caller until it is handed to Replace. The newest
// revision wins whatever the order of arrival, and an equal one overwrites.
void NodeView::Stage(HeldNodes& staging, HeldNode node) {
  auto& of_type = staging[node.announced.node.ServiceType];
  const auto [known, inserted] = of_type.try_emplace(node.announced.node.ServiceName);
  if (!inserted && known->second.revision > node.revision) return;
  known->second = std::move(node);
}

void NodeView::Unstage(HeldNodes& staging, std::string_view service_type,
                       std::string_view service_name, std::uint64_t revision) {
  const auto type = staging.find(std::string(service_type));
  if (type == staging.end()) return;
  const auto known = type->second.find(service_name);
  if (known == type->second.end() || known->second.revision > revision) return;
  type->second.erase(known);
  // No type may be left without nodes, since Replace takes the staged maps over as they are and
  // HoldsType looks only for the type.
  if (type->second.empty()) staging.erase(type);
}

void NodeView::Replace(HeldNodes fresh) {
  const std::lock_guard<std::mutex> order(change_mutex_);
  std::vector<Change> changes;
  {
    const std::int64_t now = clock_.NowNs();
    const std::lock_guard<std::mutex> lock(mutex_);
    // Told as the listeners see it: a node past its three TTLs is not there.
    for (const auto& [type, of_type] : nodes_) {
      const auto fresh_type = fresh.find(type);
      for (const auto& [name, held] : of_type) {
        if (!IsShown(held.phase)) continue;
        // When the type is absent, `found` is an empty iterator that must not be compared; the
        // tests below check the type first for that reason.
        const auto found = fresh_type == fresh.end() ? HeldNodesOfType::const_iterator()
                                                     : fresh_type->second.find(name);
        if (fresh_type == fresh.end() || found == fresh_type->second.end() ||
            IsPastLifetime(found->second, now)) {
          changes.push_back(Gone(held, now));
        }
      }
    }
    for (const auto& [type, of_type] : fresh) {
      const auto old_type = nodes_.find(type);
      for (const auto& [name, held] : of_type) {
        // If listeners knew this node, the loop above has already told it gone.
        if (IsPastLifetime(held, now)) continue;
        const auto old = old_type == nodes_.end() ? HeldNodesOfType::const_iterator()
                                                  : old_type->second.find(name);
        if (old_type == nodes_.end() || old == old_type->second.end() ||
            !IsShown(old->second.phase)) {
          changes.push_back({RegistryChange::Added, Shown(held, now)});
        } else if (!SameAnnouncement(old->second.announced, held.announced)) {
          // Comes before the test of the online state, so a node that changed both its fields and
          // its state is told once, as Changed, with IsOnline set in the node itself.
          changes.push_back({RegistryChange::Changed, Shown(held, now)});
        } else if ((old->second.phase == Phase::Online) != IsOnline(held, now)) {
          // Renewed, or not, since the copy it replaces was told.
          changes.push_back({IsOnline(held, now) ? RegistryChange::Online : RegistryChange::Offline,
                             Shown(held, now)});
        }
      }
    }
    nodes_.swap(fresh);
    buried_.clear();
    // The queue points into the old maps, which `fresh` now owns and frees on return, so it is
    // emptied before Admit fills it with pointers to the new nodes.
    deadlines_.Clear();
    // Reset because Admit counts every node again from nothing. pending_new_ is left alone: those
    // writes are still in flight.
    count_ = 0;
    states_.Clear();
    highest_revision_ = 0;
    for (auto& [type, of_type] : nodes_) {
      for (auto& [name, held] : of_type) {
        highest_revision_ = std::max(highest_revision_, held.revision);
        Admit(held, now);
      }
    }
  }
  Tell(changes);
}

NodeView::Extent NodeView::extent() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return Extent{count_, highest_revision_};
}

std::vector<Node> NodeView::NodesOf(std::string_view service_type) const {
  std::vector<Node> nodes;
  const std::int64_t now = clock_.NowNs();
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto type = nodes_.find(std::string(service_type));
  if (type == nodes_.end()) return nodes;
  nodes.reserve(type->second.size());
  for (const auto& [name, held] : type->second) {
    if (!IsPastLifetime(held, now)) nodes.push_back(Shown(held, now));
  }
  return nodes;
}

bool NodeView::HoldsType(std::string_view service_type) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return nodes_.find(std::string(service_type)) != nodes_.end();
}

std::map<std::string, std::size_t, std::less<>> NodeView::CountsByType() const {
  std::map<std::string, std::size_t, std::less<>> counts;
  const std::int64_t now = clock_.NowNs();
  const std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [service_type, named] : nodes_) {
    std::size_t count = 0;
    for (const auto& [name, held] : named) {
      if (!IsPastLifetime(held, now)) ++count;
    }
    // A type whose nodes are all past their lifetime gets no entry, rather than a zero.
    if (count > 0) counts.emplace(service_type, count);
  }
  return counts;
}

void NodeView::OnChange(RegistryListener listener) {
  // Waits for changes being told to finish, so a listener that called this from its own callback
  // would deadlock.
  const std::lock_guard<std::mutex> order(change_mutex_);
  listeners_.push_back(std::move(listener));
}

std::size_t NodeView::size() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

const HeldNode* NodeView::Find(std::string_view service_type, std::string_view service_name) const {
  return FindIn(nodes_, service_type, service_name);
}

std::size_t NodeView::ShownCount() const noexcept {
  // Taken from states_ and not from count_, which also includes expired nodes still held; those no
  // longer use up a place under max_nodes_.
  const NodeStates::Counts shown = states_.Read();
  return shown.online + shown.offline;
}

// Expects node.phase to be the phase the node is counted in now. With a TTL of 60 s and a stamp of
// 1000 s, a call at 1030 s makes it Online, due at 1060 s; at 1100 s Offline, due at 1180 s; from
// 1180 s on Expiring, due at once. A stamp ahead of this clock gives a negative age, which counts
// as online.
void NodeView::Schedule(HeldNode& node, std::int64_t now_ns) {
  const Phase was = node.phase;
  const std::optional<std::int64_t> first_due = deadlines_.NextDue();
  const std::int64_t ttl = node.announced.ttl_seconds * kNsPerSecond;
  const std::int64_t age = now_ns - node.stamp_ns;
  if (age < ttl) {
    node.phase = Phase::Online;
    deadlines_.Schedule(&node, node.stamp_ns + ttl);
  } else if (age < kLifetimeTtls * ttl) {
    node.phase = Phase::Offline;
    deadlines_.Schedule(&node, node.stamp_ns + kLifetimeTtls * ttl);
  } else {
    node.phase = Phase::Expiring;
    deadlines_.Schedule(&node, now_ns);
  }
  Recount(was, node.phase);
  // The expiry sleeps until the first deadline: woken only when that moved
  // earlier, not by each renewal, which moves a deadline later.
  if (!first_due || deadlines_.NextDue() < first_due) deadlines_changed_.notify_one();
}

// New, Expiring and Abandoned are counted nowhere, so a step among them changes nothing, and a
// step into or out of the shown phases adds or removes one.
void NodeView::Recount(Phase was, Phase now) noexcept {
  if (IsShown(was) && IsShown(now)) {
    states_.Move(was == Phase::Online, now == Phase::Online);
  } else if (IsShown(was)) {
    states_.Remove(was == Phase::Online);
  } else if (IsShown(now)) {
    states_.Add(now == Phase::Online);
  }
}

void NodeView::Admit(HeldNode& node, std::int64_t now_ns) {
  ++count_;
  // Whatever phase came with the node is dropped: from a shown one, Recount would move or remove a
  // count that was never added.
  node.phase = Phase::New;
  Schedule(node, now_ns);
}

// Compares the phase before and after storing to choose what listeners hear; a plain renewal of an
// online node tells them nothing.
void NodeView::Upsert(HeldNode node, std::vector<Change>& changes) {
  if (!buried_.empty()) {
    const auto grave =
        buried_.find(KeyOf(node.announced.node.ServiceType, node.announced.node.ServiceName));
    // With a grave at 7, a put at 7 or below is the follower still catching up and is dropped; one
    // at 8 or above is a new announcement and goes through.
    if (grave != buried_.end() && node.revision <= grave->second) return;
  }
  auto& of_type = nodes_[node.announced.node.ServiceType];
  const auto [known, inserted] = of_type.try_emplace(node.announced.node.ServiceName);
  HeldNode& held = known->second;
  // An equal revision goes on: when the follower brings back a write that TakeWrite has stored,
  // its stamp replaces the local one, usually with nothing to tell.
  if (!inserted && held.revision > node.revision) return;
  const std::int64_t now = clock_.NowNs();
  const Phase was = held.phase;
  // Has to be worked out before the move below overwrites the old announcement.
  const bool same = !inserted && SameAnnouncement(held.announced, node.announced);
  held = std::move(node);
  highest_revision_ = std::max(highest_revision_, held.revision);
  if (inserted) {
    Admit(held, now);
  } else {
    // Counted in its old state, which Schedule moves it from.
    held.phase = was;
    Schedule(held, now);
  }
  // Told as the listeners saw it: a node past its three TTLs was told gone.
  const bool was_shown = !inserted && IsShown(was);
  if (!IsShown(held.phase)) {
    // Told as the expiry tells a node taken past its three TTLs at once.
    if (was == Phase::Online) changes.push_back({RegistryChange::Offline, Shown(held, now)});
    // With a TTL of 60 s, a renewal that arrives 200 s after its stamp tells an online node
    // Offline and then Removed, an offline one Removed alone. A node not shown before is told
    // nothing.
    if (was_shown) changes.push_back({RegistryChange::Removed, Shown(held, now)});
  } else if (!was_shown) {
    changes.push_back({RegistryChange::Added, Shown(held, now)});
  } else if (!same) {
    changes.push_back({RegistryChange::Changed, Shown(held, now)});
  } else if (was != Phase::Online && held.phase == Phase::Online) {
    changes.push_back({RegistryChange::Online, Shown(held, now)});
  } else if (was == Phase::Online && held.phase != Phase::Online) {
    // Its write arrived past its TTL (the follower behind).
    changes.push_back({RegistryChange::Offline, Shown(held, now)});
  }
}

void NodeView::Erase(std::string_view service_type, std::string_view service_name,
                     std::vector<Change>& changes) {
  const auto type = nodes_.find(std::string(service_type));
  if (type == nodes_.end()) return;
  const auto known = type->second.find(service_name);
  if (known == type->second.end()) return;
  // The queue holds the node's address, so it must let go of it before the node is freed.
  deadlines_.Cancel(&known->second);
  --count_;
  // One past its three TTLs has been told gone and counts nowhere.
  if (IsShown(known->second.phase)) {
    // New stands for counted nowhere, which takes the node out of the count of its phase.
    Recount(known->second.phase, Phase::New);
    changes.push_back(Gone(known->second, clock_.NowNs()));
  }
  type->second.erase(known);
  // Keeps the rule HoldsType relies on: a type is present only while it has a node.
  if (type->second.empty()) nodes_.erase(type);
}

void NodeView::EraseUpTo(std::string_view service_type, std::string_view service_name,
                         std::uint64_t revision, std::vector<Change>& changes) {
  const HeldNode* held = Find(service_type, service_name);
  // A removal at 8 erases a value held at 7 but spares one at 9, which was stored after it.
  if (held != nullptr && held->revision <= revision) Erase(service_type, service_name, changes);
}

void NodeView::Bury(std::string_view service_type, std::string_view service_name,
                    std::vector<Change>& changes) {
  const HeldNode* held = Find(service_type, service_name);
  if (held == nullptr) return;
  // Read before Erase, which frees the node `held` points to.
  buried_[KeyOf(service_type, service_name)] = held->revision;
  Erase(service_type, service_name, changes);
}

NodeView::Change NodeView::Gone(const HeldNode& node, std::int64_t now_ns) const {
  Node shown = Shown(node, now_ns);
  // Set by hand, because a withdrawn node may be younger than its TTL and Shown would call it
  // online.
  shown.IsOnline = false;
  return {RegistryChange::Removed, std::move(shown)};
}

// IsOnline and IsLocal are worked out on a copy at each call, so the values in the stored
// announcement do not matter. Host names are compared without regard to case, and an empty
// host_name_ makes no node local, not even one with an empty HostName.
Node NodeView::Shown(const HeldNode& node, std::int64_t now_ns) const {
  Node shown = node.announced.node;
  shown.IsOnline = IsOnline(node, now_ns);
  shown.IsLocal =
      !host_name_.empty() && strcasecmp(shown.HostName.c_str(), host_name_.c_str()) == 0;
  return shown;
}

// Runs without mutex_, so a listener may call readers such as NodesOf. change_mutex_ is still
// held, so a slow listener holds up every later change.
void NodeView::Tell(const std::vector<Change>& changes) const {
  for (const Change& change : changes) {
    for (const RegistryListener& listener : listeners_) listener(change.change, change.node);
  }
}

}  // namespace zeroconfig::service
