/*
 * Implements the announce subcommand, from its options to its exit status. AddAnnounceCommand
 * binds the options to an AnnounceOptions, which RunAnnounce reads once parsing is over.
 * RunAnnounce turns them into nodes, starts an Announcement for each, waits for the first answers
 * and then reports state changes until a stop signal arrives. The nodes are withdrawn when the
 * function returns and its announcements are destroyed, which is why the signals are blocked and
 * waited for instead of being left to end the process.
 */
#include "Announce.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <iostream>
#include <vector>

#include "AnnouncedNodes.h"
#include "BusName.h"
#include "CommandLine.h"
#include "Diagnosis.h"
#include "NodeOutput.h"
#include "StopSignals.h"
#include "Text.h"
#include "zeroconfig/Announcement.h"

namespace zeroconfig::cli {
namespace {

using ORVA::ZeroConfig::Announcement;
using ORVA::ZeroConfig::ServiceNode;

// How often the command looks at the announcements' states.
constexpr long kWatchIntervalNs = 100'000'000;

// The zeroed last byte is kept out of gethostname's reach, so a name that was cut to fit is still
// terminated. On failure the result is empty, and a node without a host name then stays without
// one.
std::string ThisHostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

// The nodes the command line names: those of the nodes file, or the one of
// the arguments. A node without a host name gets this machine's.
std::vector<ServiceNode> NodesOf(const AnnounceOptions& options) {
  std::vector<ServiceNode> nodes;
  if (!options.nodes_file.empty()) {
    // Throws AnnouncedNodesError, which RunAnnounce turns into exit status 2.
    nodes = ReadAnnouncedNodes(options.nodes_file);
  } else {
    ServiceNode node;
    node.ServiceType = options.service_type;
    node.ServiceName = options.service_name;
    node.DisplayText = options.display;
    node.HostName = options.host;
    node.IPAddress = options.address;
    node.TCPPort = options.port;
    node.JSON = options.message;
    nodes.push_back(std::move(node));
  }
  const std::string host = ThisHostName();
  for (ServiceNode& node : nodes) {
    if (node.HostName.empty()) node.HostName = host;
  }
  return nodes;
}

// One node under way, the label the command names it by, and the state it
// last reported.
struct Announced {
  std::string label;
  Announcement announcement;
  // Overwritten with the result of the first wait before ShowChange compares against it.
  Announcement::State shown = Announcement::State::Pending;
};

// Reports a change of `node`'s state since it was last shown; `named` puts
// the node's label in the line, for a command that announces several.
void ShowChange(Announced& node, bool named, const CommandLine& line) {
  // Read once, because the state can change between two reads and the line printed has to match
  // the state remembered. A new reason within the same state prints nothing.
  const Announcement::State state = node.announcement.state();
  if (state == node.shown) return;
  node.shown = state;
  const std::string who = named ? node.label + " " : "";
  if (state == Announcement::State::Announced) {
    // "Again" holds because the watch loop starts only after every node has been announced once.
    std::cerr << "zeroconfig: " << who << "announced again\n";
  } else {
    std::cerr << "zeroconfig: " << who
              << (state == Announcement::State::Refused ? "refused: "
                                                        : "retrying on " + BusName(line.bus) + ": ")
              << tools::Printable(node.announcement.reason()) << '\n';
  }
}

}  // namespace

// The parser keeps references into `options`, so the object has to outlive the parsing of the
// command line.
CLI::App* AddAnnounceCommand(CLI::App& app, AnnounceOptions& options) {
  CLI::App* const command = app.add_subcommand(
      "announce",
      "announce a node, or every node of a nodes file, to the service's registry until SIGINT or "
      "SIGTERM, then withdraw them");
  CLI::Option* const nodes =
      command
          ->add_option("--nodes", options.nodes_file,
                       "announce every node of FILE, a nodes file in the service's format "
                       "(IsLocal and IsOnline are ignored, an empty HostName is this machine's), "
                       "in place of the node of the arguments")
          ->type_name("FILE");
  CLI::Option* const type =
      command->add_option("SERVICE_TYPE", options.service_type, "the node's service type");
  CLI::Option* const name =
      command->add_option("SERVICE_NAME", options.service_name, "the node's name");
  CLI::Option* const port =
      command->add_option("PORT", options.port, "the node's TCP port, 0 to 65535")
          ->check(tools::InRange(0, 65535));
  command
      ->add_option("--ttl", options.ttl_seconds, "seconds a node stays online unrenewed, 1 to 3600")
      ->type_name("SECONDS")
      ->check(tools::InRange(1, 3600))
      ->capture_default_str();
  CLI::Option* const host =
      command->add_option("--host", options.host, "the node's host name (default: this machine's)");
  CLI::Option* const address =
      command->add_option("--address", options.address, "the node's IP address");
  CLI::Option* const display =
      command->add_option("--display", options.display, "the node's display text")
          ->type_name("TEXT");
  CLI::Option* const message =
      command->add_option("--message", options.message, "the node's Message, JSON text")
          ->type_name("JSON");
  // Everything that describes a single node is barred together with --nodes. --ttl isn't in the
  // list because it applies to the nodes of a file as well.
  for (CLI::Option* const single : {type, name, port, host, address, display, message}) {
    single->excludes(nodes);
  }
  // Ties the three arguments together: giving one without the other two is an error, so checking
  // one of them is enough to know about all three.
  type->needs(name)->needs(port);
  name->needs(type)->needs(port);
  port->needs(type)->needs(name);
  // Runs after parsing and covers what the rules above let through, a command line that names no
  // node at all, for example one with only --host. The option pointers are captured by value
  // because the local variables are gone by then.
  command->callback([command, nodes, type] {
    if (nodes->count() == 0 && type->count() == 0) {
      throw CLI::RequiredError(command->get_name() + ": SERVICE_TYPE SERVICE_NAME PORT or --nodes");
    }
  });
  return command;
}

// Returns 0 after a stop signal, 2 for an unusable nodes file, 4 if the service refused a node and
// 1 if a node could not be announced for another reason.
int RunAnnounce(const AnnounceOptions& options, const CommandLine& line) {
  std::vector<ServiceNode> nodes;
  try {
    nodes = NodesOf(options);
  } catch (const AnnouncedNodesError& error) {
    std::cerr << "zeroconfig: " << tools::Printable(error.what()) << '\n';
    return 2;
  }
  // Has to come before the first Announcement: threads started from here on inherit the blocked
  // mask, and a signal that arrives early stays pending until sigtimedwait takes it.
  const sigset_t signals = BlockStopSignals();
  std::vector<Announced> announced;
  // Room for every node up front, so live announcements aren't moved as the vector grows.
  announced.reserve(nodes.size());
  for (const ServiceNode& node : nodes) {
    announced.push_back({NodeLabel(node.ServiceType, node.ServiceName),
                         Announcement(node, std::chrono::seconds(options.ttl_seconds))});
  }
  const bool named = announced.size() > 1;

  // The first answers travel together, so one wait covers them all.
  const auto answered_by =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(2 * line.timeout_ms + 1000);
  int status = 0;
  for (Announced& node : announced) {
    // What remains until the common deadline. With a time-out of 1500 ms that is 4000 ms in total,
    // so if the first node takes 3000 the second has 1000. Past the deadline the wait is clamped
    // to 0 and the node's present state is taken.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        answered_by - std::chrono::steady_clock::now());
    node.shown = node.announcement.WaitForAnswer(std::max(left, std::chrono::milliseconds(0)));
    const std::string of = named ? " of " + node.label : "";
    const std::string reason = node.announcement.reason();
    if (node.shown == Announcement::State::Refused && IsBusRefusal(reason)) {
      // The bus, not the service, refused: a failure to reach the service,
      // as for every other command.
      std::cerr << "zeroconfig: cannot announce" << of << ": "
                << tools::Printable(WhyBusRefused(reason, line)) << '\n';
      // Doesn't replace a 4 set by an earlier node, while a refusal by the service overrides a 1.
      // The status is therefore the same whatever the order of the nodes.
      if (status == 0) status = 1;
    } else if (node.shown == Announcement::State::Refused) {
      std::cerr << "zeroconfig: the service refused the announcement" << of << ": "
                << tools::Printable(reason) << '\n';
      status = 4;
    } else if (node.shown != Announcement::State::Announced) {
      std::cerr << "zeroconfig: cannot announce" << of << " on " << BusName(line.bus) << ": "
                << tools::Printable(reason) << '\n';
      if (status == 0) status = 1;
    }
  }
  // Leaving withdraws the nodes that were taken.
  if (status != 0) return status;
  for (const Announced& node : announced) {
    std::cout << "announced " << node.label << " with a TTL of " << options.ttl_seconds
              << " s; SIGINT or SIGTERM withdraws it\n";
  }
  // The process now stays in the loop below, so a reader behind a pipe would otherwise not see
  // these lines until the buffer is written out.
  std::cout << std::flush;

  const timespec interval{0, kWatchIntervalNs};
  // A stop signal gives its positive number and ends the loop. A negative result means that the
  // interval of 100 ms passed or the wait was interrupted, and either way the states are looked at
  // once more.
  while (sigtimedwait(&signals, nullptr, &interval) < 0) {
    for (Announced& node : announced) ShowChange(node, named, line);
  }
  // Printed and flushed ahead of the withdrawal itself, which happens when `announced` is
  // destroyed on return.
  for (const Announced& node : announced) std::cout << "withdrawing " << node.label << '\n';
  std::cout << std::flush;
  return 0;
}

}  // namespace zeroconfig::cli
