#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "AnnouncedNodes.h"
#include "Answer.h"
#include "Catalog.h"
#include "Log.h"
#include "ServiceConnection.h"
#include "SyncLane.h"
#include "WatchFeed.h"

namespace zeroconfig::service {

// The ZeroConfig peer on the bus: answers each query with the catalog's
// nodes of the asked service type and the announced ones, the requests for
// the service types, the watchers' syncs, and counts the confirm commands.
// Every subject is taken in the queue group "ZeroConfig", so any number of
// instances share the requests and each request is handled once.
//
// An announced node is local (IsLocal) when its HostName is the asker's host,
// which a query names in its "Orva-Host" header, or this service's
// `host_name` for a query without one; host names compare without regard to
// case. A file node keeps the file's IsLocal.
class Peer {
 public:
  // Answers from `catalog` and `announced`, and the syncs from `watch`
  // through `syncs`; all must outlive the subscriptions.
  Peer(const Catalog& catalog, const AnnouncedNodes& announced, WatchFeed& watch, SyncLane& syncs,
       const Log& log, std::string host_name);

  // Subscribes to the watch-sync, query, confirm and types subjects on
  // `bus`, and starts the sync lane. Throws BusError.
  void Serve(ServiceConnection& bus);

 private:
  // Answers a query; a request it cannot read gets an empty answer at once,
  // an answer larger than one bus message goes in parts to an asker that
  // takes them, and is the refusal that names its size to another.
  void OnQuery(ServiceConnection& bus, const BusMessage& message) const;
  // The refusal sent instead of `answer` to `message` when it is larger than
  // one message of `bus` and the asker takes no parts, or larger than an
  // answer in parts may be; none when it goes. Warns that `request` gets
  // the refusal.
  std::optional<std::string> TooLarge(const ServiceConnection& bus, const BusMessage& message,
                                      const Answer& answer, const std::string& request) const;
  void OnConfirm(const BusMessage& message);
  // Answers with the service types of the file and the announced nodes.
  void OnTypes(ServiceConnection& bus, const BusMessage& message) const;
  // Reads a watcher's sync request and queues it on the sync lane; one the
  // lane refuses gets the reason at once.
  void OnWatchSync(ServiceConnection& bus, const BusMessage& message) const;
  // Answers a round of syncs with their types' nodes (or the refusal of an
  // answer too large, see TooLarge), after one look at the registry's
  // stream.
  void AnswerSyncs(ServiceConnection& bus, const SyncLane::Round& round) const;

  const Catalog& catalog_;
  const AnnouncedNodes& announced_;
  WatchFeed& watch_;
  SyncLane& syncs_;
  const Log& log_;
  const std::string host_name_;
  std::atomic<std::uint64_t> confirms_{0};
};

}  // namespace zeroconfig::service
