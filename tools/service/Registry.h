#pragma once

#include <nats/nats.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "AnnouncementRequest.h"
#include "Log.h"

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
  // The most nodes the registry takes; announcements of further nodes are
  // refused (renewals of known ones never are).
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
class Registry {
 public:
  // What an announcement did.
  enum class Stored { New, Changed, Renewed };

  // Opens (or creates) the bucket over `connection`, which must outlive the
  // registry, and reads every node in it before it returns. Throws
  // RegistryError.
  Registry(natsConnection* connection, const Log& log, RegistrySettings settings);
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;
  ~Registry();

  // Stores `announced`. A node of the same type and name that is online
  // and has another owner (another owner digest, or none where this one has
  // one) is not replaced; an offline one is taken over. Throws RequestError
  // when the name is taken or the registry is full, and StoreError when the
  // bucket does not take the write (or the node changed meanwhile through
  // another instance); nothing is stored then.
  Stored Announce(const Announced& announced);

  // Removes the node; false when it was not announced. Its owner always may;
  // anyone else only once it is offline, and only if nobody renews it
  // meanwhile. Throws RequestError when refused and StoreError when the
  // bucket does not take the removal; nothing is removed then.
  bool Withdraw(const NodeName& name);

  // The announced nodes of `service_type` not older than three TTLs, with
  // IsOnline and IsLocal set, in the order of their names.
  std::vector<Node> NodesOf(std::string_view service_type) const;

  // The number of nodes NodesOf would list, by service type.
  std::map<std::string, std::size_t, std::less<>> CountsByType() const;

  // Stops following the bucket, before the connection drains: the answers
  // hold the nodes known until then.
  void StopFollowing() noexcept;

  // How many nodes the registry holds.
  std::size_t size() const;

 private:
  struct Entry {
    Announced announced;
    std::uint64_t revision = 0;
    std::int64_t stamp_ns = 0;  // when it was stored, ns since the epoch (UTC)
  };
  using Clock = std::chrono::system_clock;

  // Opens the bucket, or creates it, and starts watching it; waits a while
  // for a JetStream that is not ready yet (a cluster choosing a leader).
  void Open();
  // Stops the follower and lets go of the bucket.
  void Close() noexcept;
  // The node of that type and name; null when unknown. Called with mutex_
  // held.
  const Entry* Find(std::string_view service_type, std::string_view service_name) const;
  static bool IsOnline(const Entry& entry, std::int64_t now_ns);
  // Removes `key` from the bucket if its last revision is `revision`.
  natsStatus DeleteRevision(const std::string& key, std::uint64_t revision);
  // Takes a put or a removal of `key` seen in the bucket.
  void Apply(kvEntry* entry);
  // Removes the nodes not renewed for three TTLs.
  void Sweep();
  void Follow();

  const Log& log_;
  const RegistrySettings settings_;
  jsCtx* js_ = nullptr;
  kvStore* kv_ = nullptr;
  kvWatcher* watcher_ = nullptr;

  mutable std::mutex mutex_;
  std::condition_variable loaded_changed_;
  bool loaded_ = false;
  // By service type, then by name.
  std::unordered_map<std::string, std::map<std::string, Entry, std::less<>>> nodes_;
  std::size_t count_ = 0;
  std::thread follower_;
};

}  // namespace zeroconfig::service
