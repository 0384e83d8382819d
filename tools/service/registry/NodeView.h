#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "AnnouncementRequest.h"
#include "Clock.h"
#include "DeadlineQueue.h"
#include "HeldNode.h"
#include "NodeStates.h"
#include "RegistryChange.h"

namespace zeroconfig::service {

// What an announcement did.
enum class Stored { New, Changed, Renewed };

// How a write of a node stands by the owner rules.
struct WriteVerdict {
  // The copy held may be behind the bucket: catch up, then judge again.
  bool catch_up_first = false;
  Stored stored = Stored::New;
  // The revision the write must find, so that a node another instance
  // changed meanwhile is not overwritten unseen; 0 for a new node.
  std::uint64_t expected_revision = 0;
};

// An expired node whose removal is to be sent.
struct Doomed {
  std::string service_type;
  std::string service_name;
  std::uint64_t revision;
  std::int64_t ttl_seconds;
};

// The nodes this instance holds, as the answers, the counts and the
// listeners see them, with the owner rules that judge a write and the
// deadlines on which each node goes offline and then expires. It makes no
// call to the bus: the writers, the follower and the expiry bring it what
// the bucket took.
//
// A node is online while its last announcement is younger than its TTL,
// offline after, and leaves the answers, the listeners (Removed) and the
// counts three TTLs after it, whether or not the bucket has removed it yet.
// Changes are told to the listeners in the order they were applied, one
// call at a time, never under the lock of the nodes. Thread-safe.
class NodeView {
 public:
  // Nodes with `host_name` are local; at most `max_nodes` are shown. Ages
  // and deadlines are taken from `clock`, which must outlive the view.
  NodeView(std::string host_name, std::size_t max_nodes, const Clock& clock = WallTime());
  NodeView(const NodeView&) = delete;
  NodeView& operator=(const NodeView&) = delete;

  // The owner rules for `announced`: a node of the same type and name that
  // is online with another owner (another owner digest, or none where this
  // one has one) is not replaced; an offline one is taken over. Throws
  // RequestError when the name is taken (once `caught_up`) or the registry
  // is full. A new node is reserved against the bound until TakeWrite or
  // ReleaseReservation.
  WriteVerdict JudgeAnnouncement(const Announced& announced, bool caught_up);
  void ReleaseReservation() noexcept;
  // The same for withdrawing `name`: its owner always may, anyone else only
  // once it is offline. Nothing when the node is not held (once
  // `caught_up`). Throws RequestError when refused.
  std::optional<WriteVerdict> JudgeWithdrawal(const NodeName& name, bool caught_up) const;
  // Whether a node of that type and name is held.
  bool Holds(std::string_view service_type, std::string_view service_name) const;
  // The node of that type and name as NodesOf would list it; nothing when
  // it would not.
  std::optional<Node> NodeOf(std::string_view service_type, std::string_view service_name) const;

  // The bucket took `announced` at `revision` through this instance, now by
  // the clock, a
  // node reserved by JudgeAnnouncement when `reserved`.
  void TakeWrite(const Announced& announced, std::uint64_t revision, bool reserved);
  // The bucket took the removal of the node through this instance: its
  // older revisions, which the follower may still bring, do not bring it
  // back until the follower brings the removal.
  void TakeRemoval(std::string_view service_type, std::string_view service_name);

  // What the follower brings: a put; a removal of `key` at `revision`; a
  // value that cannot be read (which removes what it replaced); the whole
  // bucket read afresh, which replaces every node held.
  void ApplyPut(HeldNode node);
  void ApplyRemoval(const std::string& key, std::string_view service_type,
                    std::string_view service_name, std::uint64_t revision);
  void ForgetBurial(const std::string& key, std::uint64_t revision);
  void RemoveUpTo(std::string_view service_type, std::string_view service_name,
                  std::uint64_t revision);
  void Replace(HeldNodes fresh);
  // A copy of the bucket being read afresh: `node` put into `staging` at
  // its revision, or the node removed from it up to `revision`.
  static void Stage(HeldNodes& staging, HeldNode node);
  static void Unstage(HeldNodes& staging, std::string_view service_type,
                      std::string_view service_name, std::uint64_t revision);

  // How many nodes are held and the newest revision among them.
  struct Extent {
    std::size_t held = 0;
    std::uint64_t highest_revision = 0;
  };
  Extent extent() const;

  // For the expiry: waits until a deadline is due while `connected` says
  // the bus is there; false once StopDeadlines was called.
  bool WaitForDue(const std::function<bool()>& connected);
  // Moves the nodes due past their deadline (a batch at most): online ones
  // go offline, those past three TTLs leave the answers. The latter come
  // back for their removal to be sent.
  std::vector<Doomed> TakeDue();
  // The removal of `doomed` was taken by the bucket.
  void RemovalSucceeded(const Doomed& doomed);
  // It failed: the node, unless renewed or removed meanwhile, is due again
  // at what `retry_at` gives for its number of failures, or when it gives
  // nothing, left to the bucket's age limit; true then.
  bool RemovalFailed(const Doomed& doomed,
                     const std::function<std::optional<std::int64_t>(int failures)>& retry_at);
  // Ends WaitForDue for good.
  void StopDeadlines();
  bool DeadlinesStopped() const;

  // The nodes of `service_type` not older than three TTLs, with IsOnline
  // and IsLocal set, in the order of their names.
  std::vector<Node> NodesOf(std::string_view service_type) const;
  // Whether any node of `service_type` is held, expired ones not yet
  // removed included.
  bool HoldsType(std::string_view service_type) const;
  // The number of nodes NodesOf would list, by service type.
  std::map<std::string, std::size_t, std::less<>> CountsByType() const;
  // Adds `listener`, called with each change once it is applied, on the
  // thread that applied it. It must not change the view.
  void OnChange(RegistryListener listener);
  // How many nodes are held.
  std::size_t size() const;
  // How many are online and offline now; O(1), no lock.
  NodeStates::Counts States() const noexcept { return states_.Read(); }

 private:
  struct Change {
    RegistryChange change;
    Node node;
  };

  // Under mutex_: the node of that type and name, null when unknown.
  const HeldNode* Find(std::string_view service_type, std::string_view service_name) const;
  template <typename Nodes>
  static auto* FindIn(Nodes& nodes, std::string_view service_type, std::string_view service_name) {
    const auto type = nodes.find(std::string(service_type));
    decltype(&type->second.begin()->second) found = nullptr;
    if (type == nodes.end()) return found;
    const auto held = type->second.find(service_name);
    if (held != type->second.end()) found = &held->second;
    return found;
  }
  // How many nodes are shown, online or offline: what max_nodes bounds.
  std::size_t ShownCount() const noexcept;
  // Under mutex_: puts `node` at its next deadline for `now`, moving it
  // between the counts of states_.
  void Schedule(HeldNode& node, std::int64_t now_ns);
  // Moves a node between the counts of states_ as its phase goes from `was`
  // to `now`.
  void Recount(Phase was, Phase now) noexcept;
  // Counts `node`, new to the nodes held, and schedules it.
  void Admit(HeldNode& node, std::int64_t now_ns);
  // Under mutex_: stores `node`, unless buried or older than the one held,
  // and records the change it makes.
  void Upsert(HeldNode node, std::vector<Change>& changes);
  // Under mutex_: erases a node, records Removed.
  void Erase(std::string_view service_type, std::string_view service_name,
             std::vector<Change>& changes);
  // Under mutex_: erases a node held at `revision` or before.
  void EraseUpTo(std::string_view service_type, std::string_view service_name,
                 std::uint64_t revision, std::vector<Change>& changes);
  // Under mutex_: erases a node that this instance removed from the bucket,
  // keeping its revision until the follower brings the removal.
  void Bury(std::string_view service_type, std::string_view service_name,
            std::vector<Change>& changes);
  // `node` as a listener and an answer see it at `now`.
  Node Shown(const HeldNode& node, std::int64_t now_ns) const;
  // The change that tells `node` gone at `now`.
  Change Gone(const HeldNode& node, std::int64_t now_ns) const;
  // Calls the listeners, under change_mutex_ and outside mutex_.
  void Tell(const std::vector<Change>& changes) const;

  const std::string host_name_;
  const std::size_t max_nodes_;
  const Clock& clock_;

  // Held while a change is applied and told, so that listeners hear the
  // changes in the order they were made; taken before mutex_.
  std::mutex change_mutex_;
  std::vector<RegistryListener> listeners_;

  mutable std::mutex mutex_;
  HeldNodes nodes_;
  std::size_t count_ = 0;
  // The nodes by state, changed with their phase.
  NodeStates states_;
  // New nodes whose first write is in flight.
  std::size_t pending_new_ = 0;
  std::uint64_t highest_revision_ = 0;
  // The keys removed here whose removal the follower has not brought yet,
  // with the last revision they had.
  std::unordered_map<std::string, std::uint64_t> buried_;
  DeadlineQueue<HeldNode*> deadlines_;
  std::condition_variable deadlines_changed_;
  bool deadlines_stopped_ = false;
};

}  // namespace zeroconfig::service
