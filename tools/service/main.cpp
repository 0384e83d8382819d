// zeroconfig-service: a ZeroConfig peer that serves the nodes of a JSON file.

#include <csignal>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

#include "Catalog.h"
#include "Health.h"
#include "Log.h"
#include "MetricsServer.h"
#include "Peer.h"
#include "Registry.h"
#include "ServiceApi.h"
#include "ServiceConnection.h"
#include "ServiceLoop.h"
#include "ServiceManager.h"
#include "ServiceMetrics.h"
#include "ServiceOptions.h"
#include "SyncLane.h"
#include "Text.h"
#include "WatchFeed.h"
#include "WriteLanes.h"

using namespace zeroconfig::service;

namespace {

// The inboxes of the registry's connection: outside "_INBOX.", which the
// answering connection publishes to, so that no answer can reach them.
constexpr char kRegistryInboxPrefix[] = "_INBOX_ZeroConfig_Registry";

// How many writes of the registry may wait for the bucket at once, and how
// many more each lane holds before it refuses more for now.
constexpr std::size_t kWriteLanes = 32;
constexpr std::size_t kWriteLaneDepth = 256;

}  // namespace

int main(int argc, char** argv) {
  const auto parsed = ParseServiceOptions(argc, argv);
  if (const int* status = std::get_if<int>(&parsed)) return *status;
  const auto& options = std::get<ServiceOptions>(parsed);

  // A reader that goes away must not end the service; its writes just fail.
  std::signal(SIGPIPE, SIG_IGN);
  const Log log(options.quiet);
  try {
    // First of all, so that no signal finds the default action.
    const ServiceLoop loop;
    const BusLibrary bus_library;
    std::optional<Catalog> catalog;
    try {
      catalog.emplace(options.nodes_path);
    } catch (const NodesFileError& error) {
      log.Error(zeroconfig::tools::Printable(error.what()));
      return 2;
    } catch (const std::bad_alloc&) {
      log.Error(zeroconfig::tools::Printable(options.nodes_path) + ": not enough memory");
      return 2;
    }
    if (!catalog->path().empty()) {
      log.Event("loaded " + NodeCount(catalog->Nodes()->size()) + " from " +
                zeroconfig::tools::Printable(catalog->path()));
    }
    // A reader that goes away must not end the service; its writes just fail.
    std::signal(SIGPIPE, SIG_IGN);

    Peer peer(*catalog, log, options.host_name);
    const std::string connection_name = "zeroconfig-service@" + options.host_name;
    ServiceConnection bus(options.bus_urls, connection_name.c_str(), log,
                          [&loop] { loop.NotifyClosed(); });
    log.Event("connected to " + zeroconfig::tools::Printable(bus.ConnectedUrl()));
    std::optional<ServiceConnection> registry_bus;
    std::optional<Registry> registry;
    if (options.registry) {
      registry_bus.emplace(
          options.registry_bus_urls, (connection_name + " registry").c_str(), log,
          [&loop] { loop.NotifyClosed(); }, kRegistryInboxPrefix);
      log.Event("the registry writes through " +
                zeroconfig::tools::Printable(registry_bus->ConnectedUrl()));
      try {
        registry.emplace(registry_bus->Native(), log,
                         RegistrySettings{options.replicas, options.max_nodes, options.host_name});
      } catch (const RegistryError& error) {
        log.Error(error.what());
        return 1;
      }
    }
    WatchFeed watch(bus, *catalog, registry ? &*registry : nullptr, log);
    if (registry) {
      registry->OnChange([&watch](RegistryChange change, const Node& node) {
        watch.OnRegistryChange(change, node);
      });
    }
    // Before the subscriptions, so that an address in use stops the service
    // before it takes any request.
    std::optional<ServiceMetrics> metrics;
    std::optional<MetricsServer> metrics_server;
    if (options.metrics_address) {
      metrics.emplace(bus, peer.announcements(), registry ? &*registry : nullptr, log);
      try {
        metrics_server.emplace(
            *options.metrics_address, [&metrics] { return metrics->Text(); },
            [&bus, &registry_bus] {
              return CheckHealth(bus, registry_bus ? &*registry_bus : nullptr);
            });
      } catch (const MetricsError& error) {
        log.Error(zeroconfig::tools::Printable(error.what()));
        return 1;
      }
      log.Event("serving metrics on http://" + options.metrics_address->ToString() + "/metrics");
    }
    // Declared after what its writes use, so that it finishes them first.
    std::optional<WriteLanes> lanes;
    if (registry) lanes.emplace(kWriteLanes, kWriteLaneDepth);
    SyncLane syncs;
    peer.Serve(bus, registry ? &*registry : nullptr, &watch, &syncs, lanes ? &*lanes : nullptr);
    ServiceApi api(ZEROCONFIG_VERSION, options.host_name);
    api.Serve(bus);
    log.Event("answering the NATS service API as " + std::string(ServiceApi::kName) + " " +
              api.id());
    // Ready once the server holds the subscriptions, so that a query sent
    // from then on is answered.
    bus.Flush();
    if (const std::error_code error = NotifyServiceManager("READY=1")) {
      log.Warning("cannot tell the service manager that the service is ready: " + error.message());
    }
    const int status = loop.Run(
        *catalog, bus, log,
        [&registry, &watch] {
          watch.StopBeat();
          if (registry) registry->StopFollowing();
        },
        [&watch] { watch.OnCatalogReloaded(); },
        // The writes taken are answered before the connection closes.
        [&lanes, &log](ServiceConnection::Deadline deadline) {
          if (lanes && !lanes->WaitUntilIdle(deadline)) {
            log.Warning("stopping before every write of the registry was answered");
          }
        });
    log.Event("stopped");
    return status;
  } catch (const BusError& error) {
    log.Error(error.what());
    return 1;
  } catch (const std::system_error& error) {
    log.Error(error.what());
    return 1;
  }
}
