/*
 * Turns the command line and the environment into one ServiceOptions, or into the status the
 * process should exit with. CLI11 checks each value and which options need another while it
 * parses. What depends on several options or on the environment is settled afterwards: the nodes
 * file, the replicas, the list of regions, the host name and the two bus addresses. Those steps
 * run in order, as the registry's bus falls back on the answering one.
 */
#include "ServiceOptions.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string>
#include <variant>

#include "CommandLine.h"
#include "RegularFile.h"
#include "platform/bus/BusEndpoint.h"
#include "protocol/BusProtocol.h"
#include "protocol/HostName.h"

namespace zeroconfig::service {
namespace {

using ORVA::ServiceBus::Controller::BusEndpoints;
using ORVA::ServiceBus::Controller::DefaultEndpoint;
using ORVA::ServiceBus::Controller::SplitEndpointList;

// A region's bucket keeps three copies inside its region unless asked.
constexpr int kRegionReplicas = 3;
// The refusal in RegionNameCheck spells this number out, so the two have to change together.
constexpr std::size_t kMaxRegionName = 32;

// A region names a JetStream cluster and a bucket: letters, digits, '-' and
// '_' only, so that it can take no part in a subject.
CLI::Validator RegionNameCheck() {
  // CLI11 takes an empty result as acceptance and any other text as the error to show.
  return CLI::Validator(
      [](const std::string& name) -> std::string {
        const bool plain = !name.empty() && name.size() <= kMaxRegionName &&
                           std::all_of(name.begin(), name.end(), [](char c) {
                             // Explicit ranges keep the test to ASCII whatever the locale, which
                             // isalnum would not.
                             return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                    (c >= '0' && c <= '9') || c == '-' || c == '_';
                           });
        return plain ? "" : "a region is 1 to 32 letters, digits, '-' or '_'";
      },
      "");
}

using ORVA::ZeroConfig::kBusPort;

// Printable ASCII without spaces, quotation marks or backslashes: the
// connection's name carries it into the bus's handshake as it stands.
bool IsPlainHostName(const std::string& name) {
  // Bytes of UTF-8 text beyond ASCII fail whether char is signed or not: they are either negative
  // or above 0x7e.
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return c >= 0x21 && c <= 0x7e && c != '"' && c != '\\';
  });
}

// This machine's host name, or "localhost" when the system gives no plain one.
std::string SystemHostName() {
  const std::string name = ORVA::ZeroConfig::HostName();
  return IsPlainHostName(name) ? name : "localhost";
}

// Overrides the registry's bus, as ORVA_BUS_URL does the answering one.
constexpr char kRegistryBusVariable[] = "ORVA_REGISTRY_BUS_URL";

}  // namespace

// An empty region gives the plain bucket; "eu" gives the same name with "-eu" after it. The help
// of --region calls this too, with "NAME" as the region.
std::string RegionBucket(const std::string& region) {
  const std::string bucket = ORVA::ZeroConfig::kRegistryBucket;
  return region.empty() ? bucket : bucket + "-" + region;
}

std::variant<ServiceOptions, int> ParseServiceOptions(int argc, const char* const* argv) {
  CLI::App app{
      "A ZeroConfig peer: answers the queries for the nodes of a service type from a "
      "JSON file of nodes.",
      "zeroconfig-service"};
  app.footer(
      "SIGHUP reloads the nodes file; SIGINT and SIGTERM stop the service. The signals, the exit "
      "statuses, the environment and the files are in zeroconfig-service(1).");
  app.set_version_flag("--version", std::string("zeroconfig-service ") + ZEROCONFIG_VERSION);
  // CLI11 keeps references to these variables and fills them while parsing, so they have to
  // outlive the parse below.
  ServiceOptions options;
  std::string bus;
  std::string registry_bus;
  // The option is kept so that its count can be asked after parsing. It cannot simply be marked as
  // required, because --registry makes it optional.
  CLI::Option* const nodes_file = app.add_option(
      "NODES_FILE", options.nodes_path,
      "JSON array of nodes, each with the members ServiceName, ServiceType, "
      "DisplayText, HostName, IPAddress, TCPPort, IsLocal, IsOnline and Message; at "
      "most " +
          std::to_string(tools::kMaxFileSize >> 20) + " MiB (optional with --registry)");
  CLI::Option* const registry =
      app.add_flag("--registry", options.registry,
                   "also serve the nodes announced on the bus, kept in its JetStream bucket " +
                       std::string(ORVA::ZeroConfig::kRegistryBucket));
  // Kept for its count as well, which tells a --replicas given by the user from the default value.
  CLI::Option* const replicas =
      app.add_option("--replicas", options.replicas,
                     "copies of the bucket, 1 to 5, when this instance creates it (a cluster of at "
                     "least as many JetStream servers)")
          ->check(tools::InRange(1, 5))
          ->needs(registry)
          ->capture_default_str();
  CLI::Option* const region =
      app.add_option("--region", options.region,
                     "the region this instance serves: the announcements it takes go to the "
                     "bucket " +
                         RegionBucket("NAME") +
                         ", placed in the JetStream cluster NAME (3 replicas unless --replicas)")
          ->type_name("NAME")
          ->check(RegionNameCheck())
          ->needs(registry);
  // Collected apart from options.regions, so that the instance's own region can be put first and
  // duplicates left out.
  std::vector<std::string> regions;
  app.add_option("--regions", regions,
                 "every region whose bucket is followed, so that the answers list the nodes of "
                 "all of them: a comma-separated list (default: the --region alone)")
      ->type_name("NAME,...")
      ->delimiter(',')
      ->check(RegionNameCheck())
      ->needs(region);
  app.add_option("--max-nodes", options.max_nodes,
                 "the most announced nodes the registry takes, 1 to 1000000")
      ->type_name("N")
      ->check(tools::InRange(1, 1000000))
      ->needs(registry)
      ->capture_default_str();
  app.add_option("--bus", bus,
                 "the bus: a NATS URL or a comma-separated list (default: $ORVA_BUS_URL, else " +
                     DefaultEndpoint(kBusPort) + ")")
      ->type_name("URL");
  // The check refuses an empty name, so an empty host_name after parsing means that the option was
  // not given.
  app.add_option("--host-name", options.host_name,
                 "the host name of this service's machine: announced nodes with this host are "
                 "local to a query that does not say which host asks (default: the system's)")
      ->type_name("NAME")
      ->check(CLI::Validator(
          [](const std::string& name) -> std::string {
            return IsPlainHostName(name) ? "" : "a host name is printable ASCII without spaces";
          },
          ""));
  app.add_option("--registry-bus", registry_bus,
                 "the bus the registry writes its bucket through, with a user of its own that "
                 "answers nothing (default: $" +
                     std::string(kRegistryBusVariable) + ", else the bus of --bus)")
      ->type_name("URL")
      ->needs(registry);
  app.add_option_function<std::string>(
         "--metrics",
         [&options](const std::string& text) {
           // The check below has already run when this is called, so the variant holds an address
           // and get does not throw. The text is therefore read twice, once for the reason and
           // once for the value.
           options.metrics_address = std::get<ListenAddress>(ReadListenAddress(text));
         },
         "serve Prometheus metrics on http://HOST:PORT/metrics and the health check on "
         "/healthz; HOST is one IPv4 address, an IPv6 address in brackets, or a host name (each "
         "address it resolves to)")
      ->type_name("HOST:PORT")
      ->check(CLI::Validator(
          [](const std::string& text) -> std::string {
            const auto address = ReadListenAddress(text);
            const auto* why = std::get_if<std::string>(&address);
            return why == nullptr ? "" : *why;
          },
          ""));
  app.add_flag("-q,--quiet", options.quiet, "log warnings and errors only");
  // A status here ends the run, and main returns it as it is.
  if (const auto status = tools::ParseOrExitStatus(app, argc, argv)) return *status;
  if (!options.registry && nodes_file->count() == 0) {
    std::cerr << "zeroconfig-service: NODES_FILE is required\nRun with --help for more.\n";
    return 2;
  }
  if (!options.region.empty()) {
    // Asks whether the option was given, not what it holds: --region with --replicas 1 keeps one
    // copy, while --region alone gets three.
    if (replicas->count() == 0) options.replicas = kRegionReplicas;
    // The own region comes first and is followed even when --regions does not list it. With
    // --region eu --regions us,eu,us the result is eu, us.
    options.regions.push_back(options.region);
    for (const std::string& other : regions) {
      if (std::find(options.regions.begin(), options.regions.end(), other) ==
          options.regions.end()) {
        options.regions.push_back(other);
      }
    }
  }
  if (options.host_name.empty()) options.host_name = SystemHostName();
  // Without --bus the service dials what the library would.
  options.bus_urls = bus.empty() ? BusEndpoints(kBusPort) : SplitEndpointList(bus);
  if (options.bus_urls.empty()) {
    std::cerr << "zeroconfig-service: the bus address holds no URL\n";
    return 2;
  }
  // The option wins over the variable, and the variable over the answering bus. A variable set to
  // nothing has the same effect as one that is unset.
  if (registry_bus.empty()) {
    if (const char* variable = std::getenv(kRegistryBusVariable); variable != nullptr) {
      registry_bus = variable;
    }
  }
  options.registry_bus_urls =
      registry_bus.empty() ? options.bus_urls : SplitEndpointList(registry_bus);
  // Checked only with --registry, so that a useless value in the environment does not stop a
  // service that keeps no registry.
  if (options.registry && options.registry_bus_urls.empty()) {
    std::cerr << "zeroconfig-service: the registry's bus address holds no URL\n";
    return 2;
  }
  return options;
}

}  // namespace zeroconfig::service
