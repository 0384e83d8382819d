#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "AnnouncementCounts.h"
#include "AnnouncementRequest.h"
#include "Answer.h"
#include "Catalog.h"
#include "Log.h"
#include "Registry.h"
#include "ServiceConnection.h"
#include "SyncLane.h"
#include "WatchFeed.h"
#include "WriteLanes.h"

namespace zeroconfig::service {

// The ZeroConfig peer on the bus: answers each query with the catalog's
// nodes of the asked service type and counts the confirm commands. Both
// subjects are taken in the queue group "ZeroConfig", so any number of
// instances share the requests and each request is handled once.
//
// An announced node is local (IsLocal) when its HostName is the asker's host,
// which a query names in its "Orva-Host" header, or this service's
// `host_name` for a query without one; host names compare without regard to
// case. A file node keeps the file's IsLocal.
class Peer {
 public:
  Peer(const Catalog& catalog, const Log& log, std::string host_name)
      : catalog_(catalog), log_(log), host_name_(std::move(host_name)) {}

  // Subscribes to the query, confirm and types subjects on `bus`; with a
  // `registry`, which must outlive the subscriptions, also to the
  // announcement and withdrawal subjects, and answers hold the announced
  // nodes beside the file's. With a `watch` feed, which must outlive them
  // too, it answers the watchers' sync requests on `syncs` (not null then),
  // which it starts. With `lanes`, which must outlive the subscriptions,
  // announcements and withdrawals are stored there, many at once, and
  // answered from there, so that no write holds up the bus's shared
  // delivery thread; one whose lane is full is refused for now. Without
  // lanes they run one at a time on the delivery thread. Throws BusError.
  void Serve(ServiceConnection& bus, Registry* registry = nullptr, WatchFeed* watch = nullptr,
             SyncLane* syncs = nullptr, WriteLanes* lanes = nullptr);

  // The announcements taken and refused so far; readable from any thread.
  const AnnouncementCounts& announcements() const noexcept { return announcements_; }

 private:
  // Answers a query; a request it cannot read gets an empty answer at once,
  // an answer larger than the bus takes the refusal that names its size.
  void OnQuery(ServiceConnection& bus, const BusMessage& message) const;
  // Whether `answer` fits in one message of `bus`; when not, warns that
  // `request` gets the refusal instead and puts the refusal in its place.
  bool FitTheBus(const ServiceConnection& bus, Answer& answer, const std::string& request) const;
  void OnConfirm(const BusMessage& message);
  // Answers with the service types of the file and the registry.
  void OnTypes(ServiceConnection& bus, const BusMessage& message) const;
  // Read an announcement or a withdrawal, refuse one that cannot be read,
  // and hand the rest to the node's write lane.
  void OnAnnounce(ServiceConnection& bus, const BusMessage& message) const;
  void OnWithdraw(ServiceConnection& bus, const BusMessage& message) const;
  // Store an announced node or remove one, and answer with the acceptance
  // or the reason of the refusal.
  void StoreAnnouncement(ServiceConnection& bus, const BusMessage& message,
                         const Announced& announced) const;
  void StoreWithdrawal(ServiceConnection& bus, const BusMessage& message,
                       const NodeName& name) const;
  // Log and answer a refusal of `what` ("an announcement") for `reason`
  // that asks to try again.
  void RefuseForNow(ServiceConnection& bus, const BusMessage& message, std::string_view reason,
                    std::string_view what) const;
  // Log, count and answer a refusal for `reason`.
  void RefuseAnnouncement(ServiceConnection& bus, const BusMessage& message,
                          std::string_view reason, Refusal refusal) const;
  void RefuseWithdrawal(ServiceConnection& bus, const BusMessage& message,
                        std::string_view reason) const;
  // Reads a watcher's sync request and queues it on the sync lane; one the
  // lane refuses gets the reason at once.
  void OnWatchSync(ServiceConnection& bus, const BusMessage& message) const;
  // Answers a round of syncs with their types' nodes (or the refusal of an
  // answer larger than the bus takes), after one look at the registry's
  // stream.
  void AnswerSyncs(ServiceConnection& bus, const SyncLane::Round& round) const;
  bool IsFileNode(std::string_view service_type, std::string_view service_name) const;
  // The write lane of a node: its type and name.
  static std::string LaneKey(std::string_view service_type, std::string_view service_name);
  // Runs `handle` with a copy of `message` in the write lane of `lane_key`,
  // or at once without lanes; false when the lane is full.
  [[nodiscard]] bool InLane(const BusMessage& message, std::string_view lane_key,
                            std::function<void(const BusMessage&)> handle) const;

  const Catalog& catalog_;
  const Log& log_;
  const std::string host_name_;
  Registry* registry_ = nullptr;
  WatchFeed* watch_ = nullptr;
  SyncLane* syncs_ = nullptr;
  WriteLanes* lanes_ = nullptr;
  std::atomic<std::uint64_t> confirms_{0};
  mutable AnnouncementCounts announcements_;
};

}  // namespace zeroconfig::service
