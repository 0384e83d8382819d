#include "Service.h"

#include <string>
#include <system_error>
#include <utility>

#include "Health.h"
#include "ServiceManager.h"
#include "Text.h"
#include "protocol/BusProtocol.h"

namespace zeroconfig::service {
namespace {

// How many writes of the registry may wait for the bucket at once, and how
// many more each lane holds before it refuses more for now.
constexpr std::size_t kWriteLanes = 32;
constexpr std::size_t kWriteLaneDepth = 256;
// The connections the lanes' writes are spread over: one connection's lock
// and socket, and the server's reading of it, would take the writes one at a
// time.
constexpr std::size_t kWriteConnections = 8;

std::string ConnectionName(const ServiceOptions& options) {
  return "zeroconfig-service@" + options.host_name;
}

}  // namespace

Service::Service(const ServiceOptions& options, Catalog& catalog, const ServiceLoop& loop,
                 const Log& log)
    : log_(log),
      loop_(loop),
      catalog_(catalog),
      bus_(options.bus_urls, ConnectionName(options).c_str(), log,
           [&loop] { loop.NotifyClosed(); }),
      registry_bus_(OpenRegistryBus(options, ConnectionName(options))),
      registry_writers_(OpenRegistryWriters(options, ConnectionName(options))),
      registry_(OpenRegistry(options)),
      other_regions_(OpenOtherRegions(options)),
      regional_(JoinRegions()),
      bucket_(RegionBucket(options.region)),
      announced_(regional_   ? static_cast<AnnouncedNodes&>(*regional_)
                 : registry_ ? static_cast<AnnouncedNodes&>(*registry_)
                             : no_registry_),
      watch_(bus_, catalog, announced_, log),
      lanes_(registry_ ? std::optional<WriteLanes>(std::in_place, kWriteLanes, kWriteLaneDepth)
                       : std::nullopt),
      api_(ZEROCONFIG_VERSION, options.host_name) {
  announced_.OnChange(
      [this](RegistryChange change, const Node& node) { watch_.OnRegistryChange(change, node); });
  // Before the subscriptions, so that an address in use stops the service
  // before it takes any request.
  if (options.metrics_address) {
    metrics_.emplace(bus_, announcements_, announced_, log);
    try {
      metrics_server_.emplace(
          *options.metrics_address, [this] { return metrics_->Text(); },
          [this] {
            return CheckHealth(bus_, registry_bus_ ? &*registry_bus_ : nullptr, registry_writers_,
                               bucket_);
          });
    } catch (const MetricsError& error) {
      throw StartError(tools::Printable(error.what()));
    }
    log.Event("serving metrics on http://" + options.metrics_address->ToString() + "/metrics");
  }
  peer_.emplace(catalog, announced_, watch_, syncs_, log, options.host_name);
  peer_->Serve(bus_);
  if (registry_) {
    endpoints_.emplace(catalog, *registry_, *lanes_, announcements_, log);
    endpoints_->Serve(bus_);
  }
  api_.Serve(bus_);
  log.Event("answering the NATS service API as " + std::string(ServiceApi::kName) + " " +
            api_.id());
}

// Also when the service did not start or run: nothing calls into the
// parts once they start to go.
Service::~Service() { BeforeDrain(); }

std::optional<ServiceConnection> Service::OpenRegistryBus(
    const ServiceOptions& options, const std::string& connection_name) const {
  log_.Event("connected to " + tools::Printable(bus_.ConnectedUrl()));
  if (!options.registry) return std::nullopt;
  return std::optional<ServiceConnection>(
      std::in_place, options.registry_bus_urls, (connection_name + " registry").c_str(), log_,
      // nats.c may call this once the service is gone; the loop outlives it.
      [&loop = loop_] { loop.NotifyClosed(); }, ORVA::ZeroConfig::kRegistryInboxPrefix);
}

std::vector<std::unique_ptr<ServiceConnection>> Service::OpenRegistryWriters(
    const ServiceOptions& options, const std::string& connection_name) const {
  std::vector<std::unique_ptr<ServiceConnection>> writers;
  if (!registry_bus_) return writers;
  for (std::size_t index = 0; index < kWriteConnections; ++index) {
    writers.push_back(std::make_unique<ServiceConnection>(
        options.registry_bus_urls,
        (connection_name + " registry writer " + std::to_string(index + 1)).c_str(), log_,
        [&loop = loop_] { loop.NotifyClosed(); }, ORVA::ZeroConfig::kRegistryInboxPrefix));
  }
  return writers;
}

std::unique_ptr<Registry> Service::OpenRegistry(const ServiceOptions& options) const {
  if (!registry_bus_) return nullptr;
  log_.Event("the registry writes through " + tools::Printable(registry_bus_->ConnectedUrl()));
  return OpenRegion(options, options.region, BucketRole::kOwn);
}

std::unique_ptr<Registry> Service::OpenRegion(const ServiceOptions& options,
                                              const std::string& region, BucketRole role) const {
  // The own region's nodes are written here; the others' are only read.
  std::vector<natsConnection*> writers;
  if (role == BucketRole::kOwn) {
    for (const std::unique_ptr<ServiceConnection>& writer : registry_writers_)
      writers.push_back(writer->Native());
  }
  try {
    return std::make_unique<Registry>(
        registry_bus_->Native(), log_,
        RegistrySettings{options.replicas, options.max_nodes, options.host_name}, WallTime(),
        BucketPlace{RegionBucket(region), region, role}, writers);
  } catch (const RegistryError& error) {
    throw StartError(error.what());
  }
}

std::vector<std::unique_ptr<Registry>> Service::OpenOtherRegions(
    const ServiceOptions& options) const {
  std::vector<std::unique_ptr<Registry>> others;
  if (!registry_bus_ || options.regions.empty()) return others;
  for (auto region = options.regions.begin() + 1; region != options.regions.end(); ++region) {
    log_.Event("following the region " + *region + "'s bucket " + RegionBucket(*region));
    // Each region makes its own bucket; the others' are taken up once they
    // can be, so that a region cut off or not started holds up neither the
    // start nor this region's own nodes.
    others.push_back(OpenRegion(options, *region, BucketRole::kFollowed));
  }
  return others;
}

std::optional<RegionalNodes> Service::JoinRegions() {
  if (!registry_ || other_regions_.empty()) return std::nullopt;
  std::vector<Registry*> regions{registry_.get()};
  for (const std::unique_ptr<Registry>& other : other_regions_) regions.push_back(other.get());
  return std::optional<RegionalNodes>(std::in_place, std::move(regions));
}

int Service::Run() {
  // Ready once the server holds the subscriptions, so that a query sent
  // from then on is answered.
  bus_.Flush();
  if (const std::error_code error = NotifyServiceManager("READY=1")) {
    log_.Warning("cannot tell the service manager that the service is ready: " + error.message());
  }
  return loop_.Run(catalog_, bus_, log_, *this);
}

void Service::BeforeDrain() {
  watch_.StopBeat();
  if (registry_) registry_->StopFollowing();
  for (const std::unique_ptr<Registry>& other : other_regions_) other->StopFollowing();
}

void Service::BeforeClose(ServiceConnection::Deadline deadline) {
  // The writes taken are answered before the connection closes.
  if (lanes_ && !lanes_->WaitUntilIdle(deadline)) {
    log_.Warning("stopping before every write of the registry was answered");
  }
}

void Service::AfterReload() { watch_.OnCatalogReloaded(); }

}  // namespace zeroconfig::service
