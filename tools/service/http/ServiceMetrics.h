#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "AnnouncedNodes.h"
#include "AnnouncementCounts.h"
#include "Log.h"
#include "ServiceConnection.h"

namespace zeroconfig::service {

// The service's metrics in Prometheus's text format, read at each call from
// the counters the service keeps anyway (atomics of its endpoints, its
// announcements, its connection and its log), so that the metrics add no
// lock to the path of a query:
//
//   zeroconfig_requests_total{endpoint, outcome="ok"|"error"}    counter
//   zeroconfig_answer_seconds{endpoint}                          histogram
//   zeroconfig_answer_bytes_total{endpoint}                      counter
//   zeroconfig_announcements_total{outcome="accepted"}           counter
//   zeroconfig_announcements_total{outcome="refused", reason}    counter
//   zeroconfig_registry_nodes{state="online"|"offline"}          gauge (with a registry)
//   zeroconfig_registry_expiries_total                           counter (with a registry)
//   zeroconfig_bus_reconnects_total                              counter
//   zeroconfig_log_lines_dropped_total                           counter
//
// Everything given must outlive the object; the registry's metrics come
// only from `announced` nodes that have states (a registry's). An
// expiry is a node whose TTL passed without renewal (it went offline), as
// the registry tells its listeners.
class ServiceMetrics {
 public:
  // Listens to `announced`'s changes for the expiries; construct it before
  // the service serves.
  ServiceMetrics(const ServiceConnection& bus, const AnnouncementCounts& announcements,
                 AnnouncedNodes& announced, const Log& log);

  // The text of every metric now. Safe from any thread.
  std::string Text() const;

 private:
  const ServiceConnection& bus_;
  const AnnouncementCounts& announcements_;
  const AnnouncedNodes& announced_;
  const Log& log_;
  // Shared with the registry's listener, which may outlive this object.
  const std::shared_ptr<std::atomic<std::uint64_t>> expiries_ =
      std::make_shared<std::atomic<std::uint64_t>>(0);
};

}  // namespace zeroconfig::service
