/*
 * Declares the command line to CLI11, parses it and gives either filled options or the status to
 * exit with. CLI11 writes into `options` and the local `bus` during the parse; the bus text
 * becomes a list of URLs only afterwards, so an empty list is reported here and not by the parser.
 */
#include "ServiceOptions.h"

#include <CLI/CLI.hpp>
#include <iostream>

#include "CommandLine.h"
#include "RegularFile.h"
#include "platform/bus/BusEndpoint.h"
#include "zeroconfig/BusProtocol.h"

namespace zeroconfig::service {
namespace {

using ORVA::ServiceBus::Controller::BusEndpoints;
using ORVA::ServiceBus::Controller::SplitEndpointList;

using ORVA::ZeroConfig::kBusPort;

}  // namespace

std::variant<ServiceOptions, int> ParseServiceOptions(int argc, const char* const* argv) {
  CLI::App app{
      "A ZeroConfig peer: answers the queries for the nodes of a service type from a "
      "JSON file of nodes.",
      "zeroconfig-service"};
  app.footer(
      "SIGHUP reloads the nodes file (a broken file keeps the current nodes); SIGINT and "
      "SIGTERM answer what was taken and stop.\n"
      "Exit status: 0 stopped by a signal, 1 bus failure, 2 usage error or unusable nodes file.");
  ServiceOptions options;
  std::string bus;
  // The shift turns bytes into whole MiB for the help text: 1048576 >> 20 is 1, and a part of a
  // MiB would be cut off.
  app.add_option("NODES_FILE", options.nodes_path,
                 "JSON array of nodes, each with the members ServiceName, ServiceType, "
                 "DisplayText, HostName, IPAddress, TCPPort, IsLocal, IsOnline and Message; at "
                 "most " +
                     std::to_string(tools::kMaxFileSize >> 20) + " MiB")
      ->required();
  app.add_option("--bus", bus,
                 "the bus: a NATS URL or a comma-separated list (default: $ORVA_BUS_URL, else "
                 "nats://127.0.0.1:" +
                     std::to_string(kBusPort) + ")")
      ->type_name("URL");
  app.add_flag("-q,--quiet", options.quiet, "log warnings and errors only");
  // The options are bound by reference and hold the user's values only after this line.
  if (const auto status = tools::ParseOrExitStatus(app, argc, argv)) return *status;
  // Without --bus the service dials what the library would.
  options.bus_urls = bus.empty() ? BusEndpoints(kBusPort) : SplitEndpointList(bus);
  // Checked for both sources of the list, with the status of a usage error.
  if (options.bus_urls.empty()) {
    std::cerr << "zeroconfig-service: the bus address holds no URL\n";
    return 2;
  }
  return options;
}

}  // namespace zeroconfig::service
