#include "capi/GuardedQuery.h"

#include <string>

namespace ORVA::ZeroConfig::CInterface {

bool HasQueryArguments(const char* service_type, const zc_node_list* list,
                       zc_error* error) noexcept {
  if (service_type != nullptr && list != nullptr) return true;
  Report(error, ZC_INVALID_ARGUMENT,
         service_type == nullptr ? "the service type is null" : "the list is null");
  return false;
}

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

}  // namespace ORVA::ZeroConfig::CInterface
