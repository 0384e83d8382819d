#include "Announce.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <iostream>

#include "BusName.h"
#include "NodeOutput.h"
#include "Text.h"
#include "zeroconfig/Announcement.h"

namespace zeroconfig::cli {
namespace {

using ORVA::ZeroConfig::Announcement;

// How often the command looks at the announcement's state.
constexpr long kWatchIntervalNs = 100'000'000;

std::string ThisHostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

// The signals that end the command, blocked so that sigtimedwait takes them;
// blocked before the announcement starts its thread, which inherits the mask.
sigset_t StopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

std::string Label(const AnnounceOptions& options) {
  return NodeLabel(options.service_type, options.service_name);
}

}  // namespace

CLI::App* AddAnnounceCommand(CLI::App& app, AnnounceOptions& options) {
  CLI::App* const command = app.add_subcommand(
      "announce",
      "announce a node to the service's registry until SIGINT or SIGTERM, then withdraw it");
  command->add_option("SERVICE_TYPE", options.service_type, "the node's service type")->required();
  command->add_option("SERVICE_NAME", options.service_name, "the node's name")->required();
  command->add_option("PORT", options.port, "the node's TCP port")
      ->required()
      ->check(CLI::Range(0, 65535));
  command->add_option("--ttl", options.ttl_seconds, "seconds the node stays online unrenewed")
      ->type_name("SECONDS")
      ->check(CLI::Range(1, 3600))
      ->capture_default_str();
  command->add_option("--host", options.host, "the node's host name (default: this machine's)");
  command->add_option("--address", options.address, "the node's IP address");
  command->add_option("--display", options.display, "the node's display text")->type_name("TEXT");
  command->add_option("--message", options.message, "the node's Message, JSON text")
      ->type_name("JSON");
  return command;
}

int RunAnnounce(const AnnounceOptions& options, const CommandLine& line) {
  const sigset_t signals = StopSignals();
  ORVA::ZeroConfig::ServiceNode node;
  node.ServiceType = options.service_type;
  node.ServiceName = options.service_name;
  node.DisplayText = options.display;
  node.HostName = options.host.empty() ? ThisHostName() : options.host;
  node.IPAddress = options.address;
  node.TCPPort = options.port;
  node.JSON = options.message;
  Announcement announcement(node, std::chrono::seconds(options.ttl_seconds));

  Announcement::State shown =
      announcement.WaitForAnswer(std::chrono::milliseconds(2 * line.timeout_ms + 1000));
  switch (shown) {
    case Announcement::State::Announced:
      std::cout << "announced " << Label(options) << " with a TTL of " << options.ttl_seconds
                << " s; SIGINT or SIGTERM withdraws it" << std::endl;
      break;
    case Announcement::State::Refused:
      std::cerr << "zeroconfig: the service refused the announcement: "
                << tools::Printable(announcement.reason()) << '\n';
      return 4;
    default:
      std::cerr << "zeroconfig: cannot announce on " << BusName(line.bus) << ": "
                << tools::Printable(announcement.reason()) << '\n';
      return 1;
  }
  const timespec interval{0, kWatchIntervalNs};
  while (sigtimedwait(&signals, nullptr, &interval) < 0) {
    const Announcement::State state = announcement.state();
    if (state == shown) continue;
    shown = state;
    if (state == Announcement::State::Announced) {
      std::cerr << "zeroconfig: announced again\n";
    } else {
      std::cerr << "zeroconfig: "
                << (state == Announcement::State::Refused
                        ? "refused: "
                        : "retrying on " + BusName(line.bus) + ": ")
                << tools::Printable(announcement.reason()) << '\n';
    }
  }
  std::cout << "withdrawing " << Label(options) << std::endl;
  return 0;
}

}  // namespace zeroconfig::cli
