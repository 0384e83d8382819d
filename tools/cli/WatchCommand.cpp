#include "WatchCommand.h"

#include <signal.h>

#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Diagnosis.h"
#include "JsonText.h"
#include "NodeOutput.h"
#include "StopSignals.h"
#include "Text.h"
#include "zeroconfig/Watch.h"
#include "zeroconfig/ZeroConfig.h"

namespace zeroconfig::cli {
namespace {

using ORVA::ZeroConfig::ServiceNode;
using ORVA::ZeroConfig::Watch;
using ORVA::ZeroConfig::WatchEvent;

const char* NameOf(WatchEvent event) {
  switch (event) {
    case WatchEvent::Present:
      return "present";
    case WatchEvent::InSync:
      return "in-sync";
    case WatchEvent::Added:
      return "added";
    case WatchEvent::Changed:
      return "changed";
    case WatchEvent::Online:
      return "online";
    case WatchEvent::Offline:
      return "offline";
    case WatchEvent::Removed:
      return "removed";
    case WatchEvent::Refused:
      return "refused";
    case WatchEvent::LostSync:
      break;
  }
  return "lost-sync";
}

bool HasNode(WatchEvent event) {
  return event != WatchEvent::InSync && event != WatchEvent::LostSync &&
         event != WatchEvent::Refused;
}

// How often the command looks whether the bus refused the watch.
constexpr long kRefusalCheckIntervalNs = 100'000'000;

// The line of one event: its name, the reason of a lost sync the service
// refused, and the node's cells as the query's table has them; or one JSON
// object.
std::string LineOf(WatchEvent event, const ServiceNode& node, const std::string& reason, bool json,
                   simdjson::dom::parser& parser) {
  std::string line;
  if (json) {
    line = std::string("{\"event\":\"") + NameOf(event) + "\"";
    if (!reason.empty()) {
      line += ",\"reason\":";
      tools::AppendJsonString(line, reason);
    }
    if (HasNode(event)) {
      line += ",\"node\":";
      AppendShownNodeJson(line, node, parser);
    }
    return line + "}\n";
  }
  line = NameOf(event);
  if (!reason.empty()) line += "  " + tools::Printable(reason);
  if (HasNode(event)) {
    for (const std::string& cell :
         {node.ServiceName, node.ServiceType, node.DisplayText, node.HostName, node.IPAddress,
          std::to_string(node.TCPPort), std::string(node.IsLocal ? "yes" : "no"),
          std::string(node.IsOnline ? "yes" : "no")}) {
      line += "  " + tools::Printable(cell);
    }
  }
  return line + '\n';
}

// The events of the nodes the filter keeps. A node that stops matching (its
// host changed) is removed from the view, one that starts is added.
class FilteredView {
 public:
  explicit FilteredView(const WatchOptions& options) : options_(options) {}

  // Starts the watch. Its handler waits until the watch is known here: the
  // line of a lost sync asks it why.
  const Watch& Follow(ORVA::ZeroConfig::Client& client) {
    const std::lock_guard lock(mutex_);
    watch_.emplace(client, options_.service_type,
                   [this](WatchEvent event, const ServiceNode& node) { Take(event, node); });
    return *watch_;
  }

 private:
  void Take(WatchEvent event, const ServiceNode& node) {
    // Held over both the lookup in shown_ and the printing, so concurrent calls can neither mix
    // their lines nor print out of step with the set.
    const std::lock_guard lock(mutex_);
    if (!HasNode(event) || options_.filter == Filter::All) {
      Print(event, node);
      return;
    }
    // The filter is Local or Remote here, so one comparison serves both: a node with IsLocal false
    // is kept only under Remote.
    const bool kept =
        event != WatchEvent::Removed && node.IsLocal == (options_.filter == Filter::Local);
    const bool shown = shown_.count(node.ServiceName) != 0;
    if (!kept) {
      // With Filter::Local, a shown node that arrives as Changed with IsLocal false is printed as
      // "removed"; one that was never shown is dropped silently.
      if (shown) {
        shown_.erase(node.ServiceName);
        Print(WatchEvent::Removed, node);
      }
      return;
    }
    // The first sight of a node is printed as "added" whatever the event was, except Present,
    // which keeps its name.
    if (!shown) {
      shown_.insert(node.ServiceName);
      Print(event == WatchEvent::Present ? WatchEvent::Present : WatchEvent::Added, node);
      return;
    }
    Print(event, node);
  }

  void Print(WatchEvent event, const ServiceNode& node) {
    // Only a sync the service refused leaves a lost sync a reason.
    const std::string reason = event == WatchEvent::LostSync ? watch_->reason() : "";
    std::cout << LineOf(event, node, reason, options_.json, parser_) << std::flush;
  }

  const WatchOptions& options_;
  std::mutex mutex_;
  std::set<std::string> shown_;
  simdjson::dom::parser parser_;  // under mutex_
  // Last, so that it stops before what its handler uses goes.
  std::optional<Watch> watch_;
};

}  // namespace

int RunWatch(ORVA::ZeroConfig::Client& client, const WatchOptions& options,
             const CommandLine& line) {
  const sigset_t signals = BlockStopSignals();

  // A service must be there at the start; afterwards the watch rides out
  // its absence.
  ORVA::ZeroConfig::QueryOutcome outcome = ORVA::ZeroConfig::QueryOutcome::BusFailed;
  std::vector<ServiceNode> nodes;
  try {
    client.Query(options.service_type, nodes, outcome);
  } catch (const std::exception& error) {
    if (outcome != ORVA::ZeroConfig::QueryOutcome::Answered) {
      std::cerr << "zeroconfig: cannot watch: " << tools::Printable(error.what()) << '\n';
      return 1;
    }
  }
  if (outcome != ORVA::ZeroConfig::QueryOutcome::Answered) {
    std::cerr << "zeroconfig: cannot watch: " << tools::Printable(WhyUnanswered(outcome, line))
              << '\n';
    return outcome == ORVA::ZeroConfig::QueryOutcome::AnswerTooLarge ? 3 : 1;
  }

  FilteredView view(options);
  const Watch& watch = view.Follow(client);
  const timespec interval{0, kRefusalCheckIntervalNs};
  while (sigtimedwait(&signals, nullptr, &interval) < 0) {
    // A refused sync is lost for a while; a refusal of the bus for good.
    const ORVA::ZeroConfig::QueryOutcome refusal = watch.refusal();
    if (refusal == ORVA::ZeroConfig::QueryOutcome::NotPermitted ||
        refusal == ORVA::ZeroConfig::QueryOutcome::NotAuthorized) {
      std::cerr << "zeroconfig: cannot watch: "
                << tools::Printable(WhyBusRefused(watch.reason(), line)) << '\n';
      return 1;
    }
  }
  return 0;
}

}  // namespace zeroconfig::cli
