#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "AnnouncedNodes.h"
#include "AnnouncementCounts.h"
#include "AnnouncementEndpoints.h"
#include "Catalog.h"
#include "Log.h"
#include "MetricsServer.h"
#include "Peer.h"
#include "RegionalNodes.h"
#include "Registry.h"
#include "ServiceApi.h"
#include "ServiceConnection.h"
#include "ServiceLoop.h"
#include "ServiceMetrics.h"
#include "ServiceOptions.h"
#include "SyncLane.h"
#include "WatchFeed.h"
#include "WriteLanes.h"

namespace zeroconfig::service {

// A part the options ask for could not start: the registry (no JetStream,
// no bucket) or the metrics' address. The message says why, fit for the log.
class StartError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The service and the order of its parts: made in the order they depend on
// each other, serving once all stand, stopped by the loop in one place
// (the registry's follower and the watch's beat before the drain, the
// registry's queued writes before the connection closes), and gone in the
// reverse order. A part the options do not ask for (the registry, its
// endpoints and write lanes, the metrics) is absent; the rest read the
// announced nodes through AnnouncedNodes, which without a registry holds
// none.
class Service final : private ServiceLoop::Stages {
 public:
  // Makes the parts `options` ask for and subscribes to every subject; the
  // catalog, the loop and the log must outlive the service. Throws
  // StartError, BusError and std::system_error.
  Service(const ServiceOptions& options, Catalog& catalog, const ServiceLoop& loop, const Log& log);
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;
  ~Service();

  // Tells the service manager the service is ready once the server holds
  // the subscriptions, and serves until the loop ends: its exit status.
  // Throws BusError and std::system_error.
  int Run();

 private:
  void BeforeDrain() override;
  void BeforeClose(ServiceConnection::Deadline deadline) override;
  void AfterReload() override;
  // The registry's connection and the registry, when the options ask for
  // them; each logs where the service stands before it.
  std::optional<ServiceConnection> OpenRegistryBus(const ServiceOptions& options,
                                                   const std::string& connection_name) const;
  // The connections the registry's writes go through, when it has any.
  std::vector<std::unique_ptr<ServiceConnection>> OpenRegistryWriters(
      const ServiceOptions& options, const std::string& connection_name) const;
  std::unique_ptr<Registry> OpenRegistry(const ServiceOptions& options) const;
  // The registry of `region`'s bucket, through the registry's connection,
  // this region's own or another's.
  std::unique_ptr<Registry> OpenRegion(const ServiceOptions& options, const std::string& region,
                                       BucketRole role) const;
  // The registries that follow the other regions' buckets, with --region.
  std::vector<std::unique_ptr<Registry>> OpenOtherRegions(const ServiceOptions& options) const;
  // The nodes of every region read as one, with --region.
  std::optional<RegionalNodes> JoinRegions();

  const Log& log_;
  const ServiceLoop& loop_;
  Catalog& catalog_;
  AnnouncementCounts announcements_;
  // Made once the parts they answer from stand, and declared before the
  // connection whose handlers call them, so that they outlive it.
  std::optional<Peer> peer_;
  std::optional<AnnouncementEndpoints> endpoints_;
  ServiceConnection bus_;
  std::optional<ServiceConnection> registry_bus_;
  std::vector<std::unique_ptr<ServiceConnection>> registry_writers_;
  std::unique_ptr<Registry> registry_;
  std::vector<std::unique_ptr<Registry>> other_regions_;
  std::optional<RegionalNodes> regional_;
  // The own region's bucket, which the health check reads.
  const std::string bucket_;
  NoAnnouncedNodes no_registry_;
  AnnouncedNodes& announced_;
  WatchFeed watch_;
  std::optional<ServiceMetrics> metrics_;
  std::optional<MetricsServer> metrics_server_;
  // After what its writes use, so that it finishes them first.
  std::optional<WriteLanes> lanes_;
  SyncLane syncs_;
  ServiceApi api_;
};

}  // namespace zeroconfig::service
