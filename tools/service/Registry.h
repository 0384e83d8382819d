#pragma once

#include <nats/nats.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "AnnouncementRequest.h"
#include "DeadlineQueue.h"
#include "Log.h"
#include "MarkerSweep.h"
#include "NodeStates.h"
#include "RegistryChange.h"

namespace zeroconfig::service {

// The registry cannot be used: no JetStream on the bus, or the bucket cannot
// be opened or created. The message says why.
class RegistryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The bucket did not take a write, for the moment: a cluster choosing a new
// leader, a lost connection. The same request may succeed later.
class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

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

// The announced nodes, kept in a JetStream key-value bucket of the bus, one
// key per node, so that every instance of the service sees the same nodes
// and a restarted one finds them there. Each instance follows the bucket
// with a watcher on a thread of its own and answers from that copy.
//
// A node is online while its last announcement is younger than its TTL and
// is removed from the bucket once it has not been renewed for three TTLs;
// any instance may remove it, and a removal that finds the node renewed or
// already removed does nothing, so any number of instances sweep side by
// side. Ages are taken from the bucket's time stamps, so the machines'
// clocks must agree (as NTP keeps them).
//
// Expiry runs on a thread of its own from a queue of deadlines, so it costs
// in proportion to what falls due and never holds back following the
// bucket, answering or stopping: each expired node has at most one removal
// in flight, a failed one is tried again later and later, and after a few
// failures the node is left to the bucket's own age limit, with one warning.
// Either way a node leaves the answers, the listeners (Removed) and the
// counts of States() three TTLs after its last renewal, so that they agree.
// The follower looks at the bucket's stream every second: a bucket deleted,
// created anew or purged (or a stream whose sequence went back) is read
// afresh, and the answers then hold what the bucket holds; so is a bucket
// whose watcher has stopped bringing what the stream holds (its consumer
// lost with a server of a cluster and not made anew). A value that
// cannot be read is logged once and ignored.
//
// Delete markers, this instance's and those it finds when it reads the
// bucket afresh, are purged 30 s after they were made, so that churn leaves
// no pile of them; a follower that may have missed some meanwhile (away
// from the bus, held up, or its watcher more than 10 s behind) reads the
// bucket afresh rather than keep a removed node.
class Registry {
 public:
  // What an announcement did.
  enum class Stored { New, Changed, Renewed };

  // Opens (or creates) the bucket over `connection`, which must outlive the
  // registry, and reads every node in it before it returns. A JetStream not
  // ready yet is waited for up to 30 s; then the bucket's watcher may take
  // 10 s for each million messages in the bucket's stream (values and
  // delete markers alike), 5 s more once a try failed, and its nodes 30 s
  // plus as much again.
  // Throws RegistryError.
  Registry(natsConnection* connection, const Log& log, RegistrySettings settings);
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;
  ~Registry();

  // Stores `announced`. A node of the same type and name that is online
  // and has another owner (another owner digest, or none where this one has
  // one) is not replaced; an offline one is taken over. A node new to this
  // instance is stored only while the bucket holds none of that type and
  // name, so a first announcement raced through another instance is judged
  // against the node that instance stored. Throws RequestError
  // when the name is taken or the registry is full, and StoreError when the
  // bucket does not take the write (or the node changed meanwhile through
  // another instance); nothing is stored then.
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
  std::vector<Node> NodesOf(std::string_view service_type) const;

  // Waits, at most `limit`, until the nodes held include every change the
  // bucket held when asked; false when they did not by then (the watcher
  // behind, lost, or reading the bucket afresh) or the bucket could not be
  // asked. For answers that must not be older than the bucket, such as a
  // watch's sync. Any thread may call it.
  bool CatchUp(std::chrono::milliseconds limit) const;

  // Whether any node of `service_type` is held, expired ones not yet
  // removed included.
  bool HoldsType(std::string_view service_type) const;

  // The number of nodes NodesOf would list, by service type.
  std::map<std::string, std::size_t, std::less<>> CountsByType() const;

  // Adds `listener`, called with each change once it is applied, with the
  // node as a query would list it then (IsOnline set), in the order of the
  // changes, one call at a time, never under the lock of the nodes, on the
  // thread that applied it (the follower's, the expiry's or an
  // announcement's). Offline comes when a node's TTL passes without renewal.
  // A listener must not call OnChange, Announce or Withdraw.
  void OnChange(RegistryListener listener);

  // Stops following the bucket and expiring nodes, before the connection
  // drains; returns within about half a second, with or without the bus
  // (within the patient wait while the bucket, which a quick call failed to
  // read afresh, is being read again; without the bus, within the
  // watcher's wait of a bucket of more than 50,000 messages).
  // The watcher itself goes with the registry. The answers hold the nodes
  // known until then.
  void StopFollowing() noexcept;

  // How many nodes the registry holds.
  std::size_t size() const;

  // How many of them are online and offline now, as the expiry moves them:
  // a node counts as offline from when its TTL passes. Costs O(1) and takes
  // no lock; safe from any thread.
  NodeStates::Counts States() const noexcept { return states_.Read(); }

 private:
  // Where a node stands on its way out; each step but the first and the
  // last has a deadline in the queue. From Expiring on, a node is past its
  // three TTLs: gone from the answers, the watchers (told Removed) and the
  // counts of states_, though the bucket may still hold it.
  enum class Phase {
    New,        // not scheduled yet, counted nowhere
    Online,     // due to go offline at stamp + TTL
    Offline,    // due to be removed at stamp + 3 TTLs
    Expiring,   // a removal is in flight, or due again after a failure
    Abandoned,  // removal failed too often; left to the bucket's age limit
  };
  // Whether a node in `phase` is one the answers and watchers show.
  static bool IsShown(Phase phase) { return phase == Phase::Online || phase == Phase::Offline; }
  // How many nodes are shown, online or offline (under mutex_, which every
  // change of states_ holds): what max_nodes bounds.
  std::size_t ShownCount() const noexcept {
    const NodeStates::Counts shown = states_.Read();
    return shown.online + shown.offline;
  }
  struct Entry {
    Announced announced;
    std::uint64_t revision = 0;
    std::int64_t stamp_ns = 0;  // when it was stored, ns since the epoch (UTC)
    Phase phase = Phase::New;
    int failed_removals = 0;
  };
  using NodesOfType = std::map<std::string, Entry, std::less<>>;
  using Nodes = std::unordered_map<std::string, NodesOfType>;

  // CatchUp before judging a node this instance may not have seen; throws
  // StoreError, so that the writer tries again, when its copy stays behind:
  // a stale copy must not refuse a node as another owner's, nor report a
  // withdrawn one as never announced.
  void CatchUpBeforeJudging() const;
  struct Change {
    RegistryChange change;
    Node node;
  };
  // An expired node whose removal is to be sent.
  struct Doomed {
    std::string service_type;
    std::string service_name;
    std::uint64_t revision;
    std::int64_t ttl_seconds;
  };
  // A put or a removal the watcher brought, decoded. The follower decodes
  // it before it takes change_mutex_, so that an announcement acknowledged
  // meanwhile is not held up by the decoding on its way to the listeners
  // and its answer.
  struct WatchedEntry {
    std::string key;
    std::string service_type;
    std::string service_name;
    std::uint64_t revision = 0;
    std::int64_t created_ns = 0;
    bool removal = false;
    Announced announced;  // of a put that could be read
    std::string fault;    // why a put could not be read; empty when it could
  };
  // The bucket's stream as last read: what tells that it changed under us,
  // or that the watcher stopped bringing what it holds.
  struct StreamMark {
    std::int64_t created_ns = 0;
    bool known = false;
    // Its last sequence when the watcher started, and at the last look,
    // with the newest revision the watcher had brought by then.
    std::uint64_t start_seq = 0;
    std::uint64_t looked_seq = 0;
    std::uint64_t looked_brought = 0;
  };

  // Opens the bucket, or creates it, and starts watching it; waits a while
  // for a JetStream that is not ready yet (a cluster choosing a leader).
  // Returns the messages the bucket's stream held as the watcher started.
  std::uint64_t Open();
  // Opens the bucket into `bucket` through `js`, creating it when it does
  // not exist.
  natsStatus OpenBucket(jsCtx* js, kvStore** bucket);
  // Stops the threads and lets go of the bucket.
  void Close() noexcept;
  // The node of that type and name; null when unknown. Called with mutex_
  // held.
  const Entry* Find(std::string_view service_type, std::string_view service_name) const;
  static bool IsOnline(const Entry& entry, std::int64_t now_ns);
  // Whether three TTLs have passed since the node's last announcement.
  static bool IsPastLifetime(const Entry& entry, std::int64_t now_ns);
  // Removes `key` from the bucket through `js` if its last revision is
  // `revision`, the delete marker carrying `mark` (none when empty), and
  // has the marker purged later; `code` (may be null) takes JetStream's
  // error code.
  natsStatus DeleteRevision(jsCtx* js, const std::string& key, std::uint64_t revision,
                            const std::string& mark, jsErrCode* code);
  // Whether the last message of `key` in the bucket's stream is a delete
  // marker carrying `mark`.
  bool MarkedRemoval(const std::string& key, const std::string& mark) const;

  // The follower: applies what the watcher brings, looks at the stream.
  void Follow();
  // Decodes `entry`; nothing for a key that names no node.
  static std::optional<WatchedEntry> Decode(kvEntry* entry);
  // Takes a put or a removal seen in the bucket, into `staging_` while the
  // bucket is read afresh, else into the nodes.
  void Apply(WatchedEntry entry, std::vector<Change>& changes);
  // Whether the bucket was deleted, created anew or purged since it was
  // read, or the watcher has stopped bringing its changes.
  bool BucketChanged();
  // While the bucket is read afresh: whether nothing at all came since the
  // last look (a watcher whose consumer was lost as it started).
  bool ReadStalled();
  // Replaces the watcher with a new one that reads the whole bucket (and
  // creates the bucket when it is gone); a failure leaves no watcher, for
  // the follower to try again later. Its JetStream calls take the quick
  // wait, or when `patient` the full one; the watcher's creation, and the
  // deletion of its consumer when it goes, a wait that grows with the
  // stream past 50,000 messages (past 0 when patient).
  natsStatus Reread(bool patient);
  // The bucket was read whole: its nodes replace those held.
  void TakeStaging(std::vector<Change>& changes);

  // The expiry thread: takes the deadlines due, sends the removals.
  void Expire();
  // The conditional removal of `doomed`; the reason of a failure, or empty.
  std::string SendRemoval(const Doomed& doomed);
  // Takes the outcome of a removal; `reason` empty for success.
  void RemovalDone(const Doomed& doomed, const std::string& reason, std::vector<Change>& changes);

  // Puts `entry` (under mutex_) in the queue at its next deadline for `now`,
  // moving it between the states_ it counts in.
  void Schedule(Entry& entry, std::int64_t now_ns);
  // Moves a node between the counts of states_ as its phase goes from `was`
  // to `now`.
  void Recount(Phase was, Phase now) noexcept;
  // Counts `entry`, new to the live nodes (Phase::New), and schedules it.
  void Admit(Entry& entry, std::int64_t now_ns);
  // Stores `entry` under mutex_ (into `nodes`), scheduling it when `nodes`
  // is the live copy; records the change it makes.
  void Upsert(Nodes& nodes, Entry entry, std::vector<Change>& changes);
  // Removes a node under mutex_ that this instance removed from the bucket:
  // the watcher may still bring its older revisions, which must not bring
  // it back, until it brings the removal.
  void Bury(std::string_view service_type, std::string_view service_name,
            std::vector<Change>& changes);
  // Erases a node under mutex_; records Removed.
  void Erase(Nodes& nodes, std::string_view service_type, std::string_view service_name,
             std::vector<Change>& changes);
  // `entry`'s node as a listener and an answer see it at `now`.
  Node Shown(const Entry& entry, std::int64_t now_ns) const;
  // Calls the listeners with `changes`, under change_mutex_ and outside
  // mutex_.
  void Tell(const std::vector<Change>& changes) const;

  const Log& log_;
  const RegistrySettings settings_;
  // Random, this instance's own: what its expiry's delete markers carry, so
  // that a removal whose acknowledgement was lost is told from another
  // instance's.
  const std::string removal_mark_;
  natsConnection* const connection_;
  jsCtx* js_ = nullptr;
  // For the calls that must not hold up stopping: short waits.
  jsCtx* quick_js_ = nullptr;

  // For the writes; the follower has a handle of its own, opened anew with
  // each reading of the bucket.
  kvStore* kv_ = nullptr;

  std::mutex stop_mutex_;
  std::condition_variable stop_requested_;
  std::atomic<bool> stopping_{false};
  // The follower's own: its handle of the bucket, its watcher, and the
  // bucket read afresh until read whole.
  kvStore* watched_ = nullptr;
  // The JetStream context of that handle, waiting as its reading may.
  jsCtx* watching_js_ = nullptr;
  kvWatcher* watcher_ = nullptr;
  std::optional<Nodes> staging_;
  StreamMark stream_;
  // The newest revision the watcher has brought; how many entries it has
  // brought, and how many it had at the last look while reading afresh.
  std::uint64_t brought_ = 0;
  std::uint64_t arrivals_ = 0;
  // The messages the bucket's stream held when the watcher started.
  std::uint64_t read_messages_ = 0;
  // Why the nodes held may lack removals whose markers are purged by now
  // (null while they cannot), and since when the bus is away.
  const char* behind_ = nullptr;
  std::optional<std::chrono::steady_clock::time_point> away_since_;
  std::optional<std::uint64_t> looked_arrivals_;
  // Whether the last try to read the bucket afresh failed (and was logged),
  // and the step it was at.
  bool reread_failing_ = false;
  const char* reread_step_ = "";
  // Sets `covered_`.
  void Cover(std::uint64_t sequence);
  // Keys whose value could not be read, with the revision already logged.
  std::unordered_map<std::string, std::uint64_t> unreadable_;

  mutable std::mutex mutex_;
  std::condition_variable loaded_changed_;
  std::condition_variable deadlines_changed_;
  bool loaded_ = false;
  bool expiring_stopped_ = false;
  // By service type, then by name.
  Nodes nodes_;
  std::size_t count_ = 0;
  // The live nodes by state, changed with their phase.
  NodeStates states_;
  // New nodes whose first write is in flight.
  std::size_t pending_new_ = 0;
  std::uint64_t highest_revision_ = 0;
  // The nodes held are the bucket's up to this sequence of its stream (0
  // while it is read afresh).
  std::uint64_t covered_ = 0;
  mutable std::condition_variable covered_changed_;
  DeadlineQueue<Entry*> deadlines_;
  // The keys removed here whose removal the watcher has not brought yet,
  // with the last revision they had.
  std::unordered_map<std::string, std::uint64_t> buried_;

  // Held while a change is applied and told, so that listeners hear the
  // changes in the order they were made; taken before mutex_.
  std::mutex change_mutex_;
  std::vector<RegistryListener> listeners_;

  // Purges the delete markers; set once JetStream is reached.
  std::optional<MarkerSweep> sweep_;
  std::thread follower_;
  std::thread expirer_;
};

}  // namespace zeroconfig::service
