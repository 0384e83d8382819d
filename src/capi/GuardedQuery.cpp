#include "capi/GuardedQuery.h"

#include <cstddef>
#include <string>

#include "capi/ErrorReport.h"
#include "capi/NodeList.h"

namespace ORVA::ZeroConfig::CInterface {
namespace {

// Reports why a query got no answer; ZC_OK after an answer. Its texts are
// short: should memory run out for them, the call ends in the caller's
// catch.
void ReportOutcome(zc_error* error, QueryOutcome outcome) {
  switch (outcome) {
    case QueryOutcome::Answered:
      return Report(error, ZC_OK, "");
    case QueryOutcome::NoBus:
      return Report(error, ZC_NO_BUS, "no bus could be reached");
    case QueryOutcome::NoService:
      return Report(error, ZC_NO_SERVICE, "no ZeroConfig service on the bus");
    case QueryOutcome::TimedOut:
      return Report(error, ZC_TIMED_OUT, "no answer within the time-out");
    case QueryOutcome::InvalidEndpoint:
      if (const std::string prefix = ZeroConfig::LastRefusal(); !prefix.empty()) {
        return Report(error, ZC_INVALID_ENDPOINT,
                      (prefix + " is not an inbox prefix the service answers").c_str());
      }
      return Report(error, ZC_INVALID_ENDPOINT, "ORVA_BUS_URL is not a valid bus URL list");
    case QueryOutcome::NotPermitted:
      return Report(error, ZC_NOT_PERMITTED,
                    ("the bus refused the " + ZeroConfig::LastRefusal()).c_str());
    case QueryOutcome::NotAuthorized:
      return Report(error, ZC_NOT_AUTHORIZED, "the bus refused the login");
    case QueryOutcome::AnswerTooLarge:
      return Report(error, ZC_ANSWER_TOO_LARGE,
                    ("the service refused to send its " + ZeroConfig::LastRefusal()).c_str());
    case QueryOutcome::BusFailed:
      break;
  }
  Report(error, ZC_BUS_FAILED, "the bus failed to carry the query");
}

}  // namespace

std::int32_t GuardedQuery(QueryOperation operation, const char* service_type, zc_node_list* list,
                          zc_error* error) noexcept {
  if (service_type == nullptr || list == nullptr) {
    Report(error, ZC_INVALID_ARGUMENT,
           service_type == nullptr ? "the service type is null" : "the list is null");
    return -1;
  }
  const std::size_t before = list->nodes.size();
  try {
    QueryOutcome outcome = QueryOutcome::Answered;
    const std::int32_t count = operation(service_type, list->nodes, outcome);
    ReportOutcome(error, outcome);
    return count;
  } catch (...) {
    list->nodes.erase(list->nodes.begin() + static_cast<std::ptrdiff_t>(before), list->nodes.end());
    ReportCurrentException(error);
    return -1;
  }
}

}  // namespace ORVA::ZeroConfig::CInterface
