#pragma once

#include <nats/nats.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "AnnouncedNodes.h"
#include "AnnouncementRequest.h"
#include "BucketFollower.h"
#include "BucketStore.h"
#include "Clock.h"
#include "Expiry.h"
#include "Log.h"
#include "NodeStates.h"
#include "NodeView.h"
#include "RegistryChange.h"
#include "RegistryErrors.h"
#include "protocol/BusProtocol.h"

namespace zeroconfig::service {

// How the registry is set up.
struct RegistrySettings {
  // The copies of the bucket that JetStream keeps, when this instance
  // creates it; an existing bucket is used as it is.
  int replicas = 1;
  // The most nodes the registry takes, online or offline; announcements of
  // further nodes are refused (renewals of known ones never are). Nodes past
  // three TTLs that await their removal do not count.
  std::size_t max_nodes = 20000;
  // This machine's host name: announced nodes with this host are local.
  std::string host_name;
};

// Whose a registry's bucket is.
//   kOwn       this instance's region's (or the one bucket without regions):
//              created when it does not exist, and taken up before the
//              registry's constructor returns
//   kFollowed  another region's, which that region's instances create: taken
//              up on a thread of its own once it exists and can be reached
//              (a region cut off can neither open nor watch it meanwhile),
//              its nodes told as Added once read; its expired nodes are
//              removed by that region's instances, not by this one
enum class BucketRole { kOwn, kFollowed };

// The registry's bucket, the JetStream cluster a bucket this instance
// creates is placed in (anywhere when empty), and whose it is.
struct BucketPlace {
  std::string bucket = ORVA::ZeroConfig::kRegistryBucket;
  std::string cluster;
  BucketRole role = BucketRole::kOwn;
};

// The announced nodes, kept in a JetStream key-value bucket of the bus, so
// that every instance of the service sees the same nodes and a restarted one
// finds them there. Each instance follows the bucket into a copy of its own
// and answers from that copy. Its parts, each of which a call goes down
// through: the owner rules and the copy (NodeView), the bucket (BucketStore),
// following it (BucketFollower) and expiring nodes (Expiry).
//
// A node is online while its last announcement is younger than its TTL and
// is removed from the bucket once it has not been renewed for three TTLs;
// any instance may remove it. Ages are taken from the bucket's time stamps,
// so the machines' clocks must agree (as NTP keeps them).
class Registry final : public AnnouncedNodes {
 public:
  using Stored = service::Stored;

  // Opens (or creates) the bucket over `connection`, which must outlive the
  // registry, and reads every node in it before it returns. A JetStream not
  // ready yet is waited for up to 30 s; then the bucket's watcher may take
  // 10 s for each million messages in the bucket's stream (values and
  // delete markers alike), 5 s more once a try failed, and its nodes 30 s
  // plus as much again.
  // Ages and deadlines are taken from `clock`, which must outlive the
  // registry. The bucket is `place`'s. The writes go through `writers`,
  // spread by node (through `connection` when empty), which must outlive the
  // registry too. Throws RegistryError; a followed bucket's registry returns
  // at once, throws nothing of the bucket and logs where its tries stand.
  Registry(natsConnection* connection, const Log& log, RegistrySettings settings,
           const Clock& clock = WallTime(), BucketPlace place = {},
           const std::vector<natsConnection*>& writers = {});
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;
  ~Registry();

  // Stores `announced` by the owner rules (NodeView::JudgeAnnouncement). A
  // node new to this instance is stored only while the bucket holds none of
  // that type and name, so a first announcement raced through another
  // instance is judged against the node that instance stored. Throws
  // RequestError when the name is taken or the registry is full, and
  // StoreError when the bucket does not take the write (or the node changed
  // meanwhile through another instance); nothing is stored then.
  Stored Announce(const Announced& announced);

  // Removes the node; false when it was not announced (nothing is removed
  // then). Its owner always may; anyone else only once it is offline. Either
  // way the removal takes only the revision judged, so a node changed
  // meanwhile through another instance stays. Throws RequestError when
  // refused and StoreError when the bucket does not take the removal (the
  // node changed meanwhile, among others); nothing is removed then.
  bool Withdraw(const NodeName& name);

  // The announced nodes of `service_type` not older than three TTLs, with
  // IsOnline and IsLocal set, in the order of their names.
  std::vector<Node> NodesOf(std::string_view service_type) const override {
    return view_.NodesOf(service_type);
  }

  // Waits, at most `limit`, until the nodes held include every change the
  // bucket held when asked; false when they did not by then (the watcher
  // behind, lost, or reading the bucket afresh) or the bucket could not be
  // asked. For answers that must not be older than the bucket, such as a
  // watch's sync. Any thread may call it.
  bool CatchUp(std::chrono::milliseconds limit) const override { return follower_.CatchUp(limit); }

  // Whether any node of `service_type` is held, expired ones not yet
  // removed included.
  bool HoldsType(std::string_view service_type) const override {
    return view_.HoldsType(service_type);
  }

  // The node of that type and name as NodesOf would list it; nothing when
  // it would not.
  std::optional<Node> NodeOf(std::string_view service_type, std::string_view service_name) const {
    return view_.NodeOf(service_type, service_name);
  }

  // The number of nodes NodesOf would list, by service type.
  std::map<std::string, std::size_t, std::less<>> CountsByType() const override {
    return view_.CountsByType();
  }

  // Adds `listener`, called with each change once it is applied, with the
  // node as a query would list it then (IsOnline set), in the order of the
  // changes, one call at a time, never under the lock of the nodes, on the
  // thread that applied it (the follower's, the expiry's or an
  // announcement's). Offline comes when a node's TTL passes without renewal.
  // A listener must not call OnChange, Announce or Withdraw.
  void OnChange(RegistryListener listener) override { view_.OnChange(std::move(listener)); }

  // Stops following the bucket and expiring nodes, before the connection
  // drains; returns within about half a second, with or without the bus
  // (within the patient wait while the bucket, which a quick call failed to
  // read afresh, is being read again; without the bus, within the
  // watcher's wait of a bucket of more than 50,000 messages; while a
  // followed bucket is not taken up yet, after the try in flight: its look
  // at the account, at most 5 s, or a quick call).
  // The watcher itself goes with the registry. The answers hold the nodes
  // known until then.
  void StopFollowing() noexcept;

  // How many nodes the registry holds.
  std::size_t size() const { return view_.size(); }

  // How many of them are online and offline now, as the expiry moves them:
  // a node counts as offline from when its TTL passes. Costs O(1) and takes
  // no lock; safe from any thread.
  NodeStates::Counts States() const noexcept { return view_.States(); }
  std::optional<NodeStates::Counts> StateCounts() const noexcept override { return States(); }

 private:
  // Opens the bucket, or creates it, and starts watching it; waits a while
  // for a JetStream that is not ready yet (a cluster choosing a leader).
  void Open();
  // One try of Open's: its outcome; the bucket is let go after a failure.
  natsStatus TryOpen(bool retry);
  // The thread of a followed bucket: tries until the bucket is opened
  // and watched, then starts following and expiring it.
  void OpenWhenReachable();
  // CatchUp before judging a node this instance may not have seen; throws
  // StoreError, so that the writer tries again, when its copy stays behind:
  // a stale copy must not refuse a node as another owner's, nor report a
  // withdrawn one as never announced.
  void CatchUpBeforeJudging() const;

  const Log& log_;
  const BucketRole role_;
  // Declared in the order they depend on each other, so that they go in
  // the reverse order.
  BucketStore store_;
  NodeView view_;
  BucketFollower follower_;
  Expiry expiry_;
  // A followed bucket's opening thread, and what tells it to stop.
  std::mutex opening_mutex_;
  std::condition_variable opening_stopped_;
  bool stop_opening_ = false;
  std::thread opening_;
};

}  // namespace zeroconfig::service
