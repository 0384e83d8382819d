// zeroconfig-service: the ZeroConfig peer of the service bus. It answers
// queries for service types with the nodes of a JSON nodes file (reloaded on
// SIGHUP) and, with --registry, with the nodes announced on the bus, kept in
// a JetStream bucket that any number of instances share; it tells watchers
// of every change, answers the NATS service API, and with --metrics serves
// its metrics and health over HTTP. SIGINT and SIGTERM stop it after the
// requests taken are answered.

#include <csignal>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <variant>

#include "Catalog.h"
#include "Log.h"
#include "Service.h"
#include "ServiceConnection.h"
#include "ServiceLoop.h"
#include "ServiceOptions.h"
#include "Text.h"

using namespace zeroconfig::service;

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
    Service service(options, *catalog, loop, log);
    const int status = service.Run();
    log.Event("stopped");
    return status;
  } catch (const std::bad_alloc&) {
    log.Error("not enough memory");
    return 1;
  } catch (const std::exception& error) {
    // BusError, StartError, std::system_error and what else a part throws.
    log.Error(error.what());
    return 1;
  }
}
