#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "AnnouncedNodes.h"
#include "Answer.h"
#include "Catalog.h"
#include "Clock.h"
#include "Log.h"
#include "RegistryChange.h"
#include "ServiceConnection.h"

namespace zeroconfig::service {

// What watchers of service types hear from this instance (see the watch
// subjects in protocol/BusProtocol.h): every change of a node, file nodes
// and announced ones alike, on the subject of its type, numbered in one
// count for the instance and linked to the type's change before; a beat
// every second of its clock with the number of the last change; and on
// request the nodes of a type with the number of the last change they
// include.
//
// A type's last number is kept only while the type has a node: once its
// last node's removal is told it is forgotten, and its next change links to
// none, so that what the feed holds stays bounded by the types in use.
//
// Changes and snapshots are taken one at a time, so that a snapshot holds
// exactly the changes up to its number. Its methods may be called from any
// thread.
class WatchFeed {
 public:
  // Publishes on `bus`; `announced`, `catalog` and `clock` must outlive the feed. Starts the beat
  // at once. Throws std::system_error when the kernel gives no random bytes for the instance's id
  // or the beat's thread cannot start.
  WatchFeed(ServiceConnection& bus, const Catalog& catalog, const AnnouncedNodes& announced,
            const Log& log, const Clock& clock = WallTime());
  WatchFeed(const WatchFeed&) = delete;
  WatchFeed& operator=(const WatchFeed&) = delete;
  ~WatchFeed();

  // Publishes the change of an announced node (the registry's handler).
  void OnRegistryChange(RegistryChange change, const Node& node);

  // Publishes the changes of the file's nodes since the list last told,
  // after the catalog has been reloaded.
  void OnCatalogReloaded();

  // Waits, at most a moment, until the registry's nodes include every
  // change its bucket held when asked: false when they do not, so that a
  // watcher never syncs to a stale copy (it asks again, and another instance
  // may answer). One look serves every snapshot taken after it.
  bool CatchUp() const;

  // The answer to a sync request for `service_type`.
  Answer Snapshot(std::string_view service_type);

  // Stops the beat, before the connection drains.
  void StopBeat() noexcept;

 private:
  // Publishes one change of `node`; under mutex_.
  void Publish(const Node& node, bool removed, bool file);
  // Forgets the last number of `service_type` when it has no node left;
  // under mutex_, after its removal was told.
  void ForgetIfEmpty(const std::string& service_type);
  // The beat's thread: a beat each kWatchBeatMs of clock_.
  void Beat();

  ServiceConnection& bus_;
  const Catalog& catalog_;
  const AnnouncedNodes& announced_;
  const Log& log_;
  const Clock& clock_;
  const std::string instance_;

  std::mutex mutex_;
  // The number of the last change told, and that of each type that has a
  // node.
  std::uint64_t last_change_ = 0;
  std::unordered_map<std::string, std::uint64_t> last_of_type_;
  // The file's nodes as the last changes told them.
  std::shared_ptr<const std::vector<Node>> file_nodes_;

  std::mutex beat_mutex_;
  std::condition_variable beat_stopped_;
  bool stopping_ = false;
  std::thread beat_;
};

}  // namespace zeroconfig::service
