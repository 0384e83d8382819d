#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "AnnouncementCounts.h"
#include "AnnouncementRequest.h"
#include "Catalog.h"
#include "Log.h"
#include "Registry.h"
#include "ServiceConnection.h"
#include "WriteLanes.h"

namespace zeroconfig::service {

// The registry's endpoints on the bus: announcements and withdrawals, in the
// queue group "ZeroConfig" as the peer's. A node of the nodes file cannot be
// announced nor withdrawn. Each request is stored by the registry in its
// node's write lane, many at once, and answered from there, so that no write
// holds up the bus's shared delivery thread; one whose lane is full is
// refused for now, as is one the bucket does not take at the moment.
class AnnouncementEndpoints {
 public:
  // Everything given must outlive the subscriptions; `announcements` counts
  // what was taken and refused.
  AnnouncementEndpoints(const Catalog& catalog, Registry& registry, WriteLanes& lanes,
                        AnnouncementCounts& announcements, const Log& log);

  // Subscribes to the announcement and withdrawal subjects on `bus`.
  // Throws BusError.
  void Serve(ServiceConnection& bus);

 private:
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
  bool IsFileNode(std::string_view service_type, std::string_view service_name) const;
  // The write lane of a node: its type and name.
  static std::string LaneKey(std::string_view service_type, std::string_view service_name);
  // Runs `handle` with a copy of `message` in the write lane of `lane_key`;
  // false when the lane is full.
  [[nodiscard]] bool InLane(const BusMessage& message, std::string_view lane_key,
                            std::function<void(const BusMessage&)> handle) const;

  const Catalog& catalog_;
  Registry& registry_;
  WriteLanes& lanes_;
  AnnouncementCounts& announcements_;
  const Log& log_;
};

}  // namespace zeroconfig::service
