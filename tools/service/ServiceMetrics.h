#pragma once

#include <string>

#include "AnnouncementCounts.h"
#include "Log.h"
#include "Registry.h"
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
//   zeroconfig_registry_nodes                                    gauge (with a registry)
//   zeroconfig_bus_reconnects_total                              counter
//   zeroconfig_log_lines_dropped_total                           counter
//
// Everything given must outlive the object; `registry` may be null.
class ServiceMetrics {
 public:
  ServiceMetrics(const ServiceConnection& bus, const AnnouncementCounts& announcements,
                 const Registry* registry, const Log& log) noexcept
      : bus_(bus), announcements_(announcements), registry_(registry), log_(log) {}

  // The text of every metric now. Safe from any thread.
  std::string Text() const;

 private:
  const ServiceConnection& bus_;
  const AnnouncementCounts& announcements_;
  const Registry* const registry_;
  const Log& log_;
};

}  // namespace zeroconfig::service
