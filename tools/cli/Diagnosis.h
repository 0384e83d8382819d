#pragma once

#include <string>
#include <vector>

#include "CliOptions.h"
#include "zeroconfig/ZeroConfig.h"

namespace zeroconfig::cli {

// Why a query found no nodes, from its outcome: no bus (named), no service,
// no answer in time, an invalid bus URL, or a service that knows no such
// nodes (and which type, built-in or of `service_types`, those the service
// knows, the query may have meant).
std::string WhyNoNodes(const QueryOptions& query, ORVA::ZeroConfig::QueryOutcome outcome,
                       const CommandLine& line, const std::vector<std::string>& service_types);

// What the bus refused a command, named by `refusal` (`publish to "<subject>"`
// or `subscription to "<subject>"`), and for an inbox the variable that sets
// its prefix.
std::string WhyRefused(const std::string& refusal, const CommandLine& line);

// True when `reason`, an announcement's or a watch's, says the bus (not the
// service) refused it: "the bus refused the <refusal>".
bool IsBusRefusal(const std::string& reason);

// WhyRefused for such a reason.
std::string WhyBusRefused(const std::string& reason, const CommandLine& line);

// Why a request other than a query got no answer; `outcome` is not Answered.
std::string WhyUnanswered(ORVA::ZeroConfig::QueryOutcome outcome, const CommandLine& line);

// Why the confirm command did not reach the bus; `outcome` is not Answered.
std::string WhyNotSent(ORVA::ZeroConfig::QueryOutcome outcome, const CommandLine& line);

}  // namespace zeroconfig::cli
