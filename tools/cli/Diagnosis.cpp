/*
 * Words the reasons behind outcomes and refusals for the messages of the commands. WhyNoBus
 * handles the outcomes that mean the same for any request and returns an empty string for the
 * rest, which WhyUnanswered and WhyNotSent then word for their own case. The details of a refusal
 * come from LastRefusal, read while the text is built, so build it before the next request.
 */
#include "Diagnosis.h"

#include <string_view>

#include "BusName.h"
#include "KnownTypes.h"
#include "protocol/BusProtocol.h"

namespace zeroconfig::cli {
namespace {

using ORVA::ZeroConfig::QueryOutcome;

// How the library words a refused subscription, and the subjects of a
// watch's own subscriptions, which are no inbox.
constexpr std::string_view kSubscriptionRefusal = "subscription to \"";
// The opening quote ties the match to the start of the quoted subject; there is no closing one, so
// whatever follows the prefix matches too.
const std::string kWatchSubjects = std::string("\"") + ORVA::ZeroConfig::kWatchPrefix;

// How the library's reasons begin when the bus refused a call.
constexpr std::string_view kBusRefused = "the bus refused the ";

const std::string kInboxPrefixForm =
    std::string(" is not an inbox prefix the service answers: \"") + ORVA::ZeroConfig::kInboxRoot +
    "\", or \"" + ORVA::ZeroConfig::kInboxStart +
    "\" followed by dot-separated tokens of letters, digits, '-' and '_'";

std::string NodesAsked(const QueryOptions& query) {
  const char* kind = query.filter == Filter::Local    ? "local "
                     : query.filter == Filter::Remote ? "remote "
                                                      : "";
  return std::string(kind) + "nodes of the type \"" + query.service_type + "\"";
}

// What the outcomes without an answer mean for any request, or nothing for
// those whose meaning depends on the request.
std::string WhyNoBus(QueryOutcome outcome, const CommandLine& line) {
  switch (outcome) {
    case QueryOutcome::NoBus:
      return "no bus at " + BusName(line.bus);
    case QueryOutcome::InvalidEndpoint:
      // This outcome has two causes: a non-empty refusal is the inbox prefix that was turned down,
      // otherwise the URL is at fault.
      if (const std::string prefix = ORVA::ZeroConfig::ZeroConfig::LastRefusal(); !prefix.empty()) {
        return prefix + kInboxPrefixForm;
      }
      return BusName(line.bus) +
             " is not a valid bus URL (nats:// or tls://, the same scheme for every URL of a list)";
    case QueryOutcome::NotPermitted:
      return WhyRefused(ORVA::ZeroConfig::ZeroConfig::LastRefusal(), line);
    case QueryOutcome::NotAuthorized:
      return "the bus at " + BusName(line.bus) + " refused the login";
    case QueryOutcome::AnswerTooLarge:
      return "the ZeroConfig peer refused to send its " +
             ORVA::ZeroConfig::ZeroConfig::LastRefusal() + " (the nats-server setting max_payload)";
    case QueryOutcome::Answered:
    case QueryOutcome::NoService:
    case QueryOutcome::TimedOut:
    case QueryOutcome::BusFailed:
      break;
  }
  return "";
}

}  // namespace

std::string WhyRefused(const std::string& refusal, const CommandLine& line) {
  std::string why = "the bus at " + BusName(line.bus) + " refused the " + refusal;
  // The inbox hint is added only for a subscription that is not a watch's own, since changing the
  // inbox prefix would not help a watch subject.
  if (refusal.starts_with(kSubscriptionRefusal) &&
      refusal.find(kWatchSubjects) == std::string::npos) {
    why +=
        "; ORVA_BUS_INBOX_PREFIX sets the inbox prefix, which must be one the bus lets this "
        "user subscribe to";
  }
  return why;
}

bool IsBusRefusal(const std::string& reason) { return reason.starts_with(kBusRefused); }

// Cuts the 20 characters of kBusRefused, which WhyRefused puts back with the bus named: "the bus
// refused the X" becomes "the bus at ... refused the X". A reason without that beginning is passed
// on whole.
std::string WhyBusRefused(const std::string& reason, const CommandLine& line) {
  return WhyRefused(reason.substr(IsBusRefusal(reason) ? kBusRefused.size() : 0), line);
}

std::string WhyNoNodes(const QueryOptions& query, QueryOutcome outcome, const CommandLine& line,
                       const std::vector<std::string>& service_types) {
  // Only an answer shows that the nodes are absent; any other outcome tells nothing about them.
  if (outcome != QueryOutcome::Answered) return WhyUnanswered(outcome, line);
  std::string why = "the ZeroConfig peer knows no " + NodesAsked(query);
  if (const auto meant = MeantType(query.service_type, service_types)) {
    why += "; the service type \"" + *meant + "\" differs from it only by its prefix";
  }
  return why;
}

std::string WhyUnanswered(QueryOutcome outcome, const CommandLine& line) {
  if (std::string why = WhyNoBus(outcome, line); !why.empty()) return why;
  // Answered would also reach the default and read as a bus failure, so callers must sort it out
  // first.
  switch (outcome) {
    case QueryOutcome::NoService:
      return "no ZeroConfig peer on the bus";
    case QueryOutcome::TimedOut:
      return "no answer from the ZeroConfig peer within " + std::to_string(line.timeout_ms) + " ms";
    default:
      return "the bus failed to carry the request";
  }
}

std::string WhyNotSent(QueryOutcome outcome, const CommandLine& line) {
  if (std::string why = WhyNoBus(outcome, line); !why.empty()) return why;
  // Nobody's answer is awaited here, so a time-out is blamed on the bus and not on the peer.
  if (outcome == QueryOutcome::TimedOut) {
    return "the bus did not take it within " + std::to_string(line.timeout_ms) + " ms";
  }
  return "the bus failed to carry it";
}

}  // namespace zeroconfig::cli
