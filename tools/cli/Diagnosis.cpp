#include "Diagnosis.h"

#include <cstdlib>

#include "platform/bus/BusEndpoint.h"
#include "zeroconfig/BusProtocol.h"

namespace zeroconfig::cli {
namespace {

using ORVA::ServiceBus::Controller::SendStatus;

// The bus the library dials, fit for a message: ORVA_BUS_URL may hold a
// password, so it is named, not shown.
std::string BusName() {
  const char* list = std::getenv(ORVA::ZeroConfig::kEndpointVariable);
  if (list != nullptr && !ORVA::ServiceBus::Controller::SplitEndpointList(list).empty()) {
    return std::string("the URL in ") + ORVA::ZeroConfig::kEndpointVariable;
  }
  return ORVA::ServiceBus::Controller::DefaultEndpoint(ORVA::ZeroConfig::kBusPort);
}

std::string NodesAsked(const QueryOptions& query) {
  const char* kind = query.filter == Filter::Local    ? "local "
                     : query.filter == Filter::Remote ? "remote "
                                                      : "";
  return std::string(kind) + "nodes of the type \"" + query.service_type + "\"";
}

}  // namespace

std::string WhyNoNodes(const QueryOptions& query, const ORVA::ZeroConfig::QueryAnswer& answer) {
  switch (answer.status) {
    case SendStatus::NoBus:
      return "no bus at " + BusName();
    case SendStatus::NoResponder:
      return "no ZeroConfig peer on the bus";
    case SendStatus::TimedOut:
      return "no answer from the ZeroConfig peer within " + std::to_string(query.timeout_ms) +
             " ms";
    case SendStatus::Sent:
      if (answer.strReply.IsEmpty()) return "the ZeroConfig peer gave an empty answer";
      return "the ZeroConfig peer knows no " + NodesAsked(query);
    case SendStatus::NotSent:
    case SendStatus::Failed:
      break;
  }
  return "the bus failed to carry the query";
}

std::string WhyNotSent(SendStatus status, int timeout_ms) {
  switch (status) {
    case SendStatus::NoBus:
      return "no bus at " + BusName();
    case SendStatus::TimedOut:
      return "the bus did not take it within " + std::to_string(timeout_ms) + " ms";
    case SendStatus::Sent:
    case SendStatus::NoResponder:
    case SendStatus::NotSent:
    case SendStatus::Failed:
      break;
  }
  return "the bus failed to carry it";
}

}  // namespace zeroconfig::cli
