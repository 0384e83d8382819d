/*
 * Turns counters kept elsewhere into Prometheus metric families and serializes them afresh at each
 * call to Text. Small helpers build the single samples, and Text groups them by family, adding the
 * registry's families when node states exist. The one count kept here is that of expiries, which a
 * listener registered by the constructor raises and Text reads.
 */
#include "ServiceMetrics.h"

#include <prometheus/client_metric.h>
#include <prometheus/metric_family.h>
#include <prometheus/text_serializer.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zeroconfig::service {
namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;

// Starts without samples; the caller adds them to the metric list.
MetricFamily Family(const char* name, const char* help, MetricType type) {
  return MetricFamily{name, help, type, {}};
}

ClientMetric Counter(std::vector<ClientMetric::Label> labels, std::uint64_t value) {
  ClientMetric metric;
  metric.label = std::move(labels);
  // Prometheus values are doubles, so a count above 2^53 loses its lowest digits.
  metric.counter.value = static_cast<double>(value);
  return metric;
}

ClientMetric Gauge(std::vector<ClientMetric::Label> labels, std::size_t value) {
  ClientMetric metric;
  metric.label = std::move(labels);
  metric.gauge.value = static_cast<double>(value);
  return metric;
}

// Turns separate counts per latency range into the cumulative buckets Prometheus expects, where
// each bucket also counts everything faster. With two bounds and counts of 2, 3 and 1, the buckets
// hold 2, 5 and, at infinity, 6.
ClientMetric Histogram(std::vector<ClientMetric::Label> labels,
                       const EndpointStats::Snapshot& stats) {
  ClientMetric metric;
  metric.label = std::move(labels);
  std::uint64_t cumulative = 0;
  for (std::size_t i = 0; i < EndpointStats::kLatencyBounds.size(); ++i) {
    cumulative += stats.latency_buckets[i];
    metric.histogram.bucket.push_back({cumulative, EndpointStats::kLatencyBounds[i]});
  }
  // The last count has no bound of its own: it holds the answers slower than the highest bound.
  cumulative += stats.latency_buckets.back();
  metric.histogram.bucket.push_back({cumulative, std::numeric_limits<double>::infinity()});
  // Taken from the buckets rather than from the request count, so that it equals the infinity
  // bucket even while requests are being counted.
  metric.histogram.sample_count = cumulative;
  // Nanoseconds to seconds: 1,500,000,000 becomes 1.5.
  metric.histogram.sample_sum = static_cast<double>(stats.processing_ns) / 1e9;
  return metric;
}

}  // namespace

ServiceMetrics::ServiceMetrics(const ServiceConnection& bus,
                               const AnnouncementCounts& announcements, AnnouncedNodes& announced,
                               const Log& log)
    : bus_(bus), announcements_(announcements), announced_(announced), log_(log) {
  // The lambda holds its own copy of the shared pointer and not `this`, so a change reported after
  // this object is gone still finds a live counter. Relaxed order is enough because no other data
  // is published through the count.
  announced.OnChange([expiries = expiries_](RegistryChange change, const Node&) {
    if (change == RegistryChange::Offline) expiries->fetch_add(1, std::memory_order_relaxed);
  });
}

std::string ServiceMetrics::Text() const {
  MetricFamily requests = Family("zeroconfig_requests_total",
                                 "Requests handled, by endpoint and outcome", MetricType::Counter);
  MetricFamily latency = Family("zeroconfig_answer_seconds", "Time from a request to its answer",
                                MetricType::Histogram);
  MetricFamily bytes =
      Family("zeroconfig_answer_bytes_total", "Bytes of the answers sent", MetricType::Counter);
  // Each endpoint is read once, and its samples in all three families come from that one snapshot.
  for (const EndpointStats* endpoint : bus_.Endpoints()) {
    const EndpointStats::Snapshot stats = endpoint->Read();
    const ClientMetric::Label name{"endpoint", endpoint->name()};
    // A request may count as an error before its handler ends.
    const std::uint64_t errors = std::min(stats.errors, stats.requests);
    // With 2 requests and 3 errors read, the clamp gives 2 errors and 0 ok; without it the
    // unsigned subtraction would wrap to a huge count.
    requests.metric.push_back(Counter({name, {"outcome", "ok"}}, stats.requests - errors));
    requests.metric.push_back(Counter({name, {"outcome", "error"}}, errors));
    latency.metric.push_back(Histogram({name}, stats));
    bytes.metric.push_back(Counter({name}, stats.answer_bytes));
  }

  MetricFamily announcements =
      Family("zeroconfig_announcements_total", "Announcements accepted, and refused by reason",
             MetricType::Counter);
  announcements.metric.push_back(Counter({{"outcome", "accepted"}}, announcements_.accepted()));
  // The index serves both as the place of the name and as the Refusal value, so kRefusalNames must
  // keep the order of that enum. A reason with no refusals is still written, with its present
  // count.
  for (std::size_t i = 0; i < kRefusalNames.size(); ++i) {
    announcements.metric.push_back(
        Counter({{"outcome", "refused"}, {"reason", std::string(kRefusalNames[i])}},
                announcements_.refused(static_cast<Refusal>(i))));
  }

  MetricFamily reconnects =
      Family("zeroconfig_bus_reconnects_total",
             "Times the bus connection was made anew after a loss", MetricType::Counter);
  // No labels: the family has this single sample.
  reconnects.metric.push_back(Counter({}, bus_.Reconnects()));
  MetricFamily dropped =
      Family("zeroconfig_log_lines_dropped_total",
             "Log lines dropped because the log's reader fell behind", MetricType::Counter);
  dropped.metric.push_back(Counter({}, log_.DroppedLines()));

  std::vector<MetricFamily> families = {std::move(requests),   std::move(latency),
                                        std::move(bytes),      std::move(announcements),
                                        std::move(reconnects), std::move(dropped)};
  // Without states both registry families are left out altogether, rather than shown as zero.
  if (const std::optional<NodeStates::Counts> states = announced_.StateCounts()) {
    MetricFamily nodes = Family("zeroconfig_registry_nodes",
                                "Announced nodes the registry holds, by state", MetricType::Gauge);
    nodes.metric.push_back(Gauge({{"state", "online"}}, states->online));
    nodes.metric.push_back(Gauge({{"state", "offline"}}, states->offline));
    families.push_back(std::move(nodes));
    MetricFamily expiries =
        Family("zeroconfig_registry_expiries_total",
               "Announced nodes whose TTL passed without renewal", MetricType::Counter);
    expiries.metric.push_back(Counter({}, expiries_->load(std::memory_order_relaxed)));
    families.push_back(std::move(expiries));
  }
  return prometheus::TextSerializer().Serialize(families);
}

}  // namespace zeroconfig::service
