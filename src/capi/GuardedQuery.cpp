/*
 * Checks the arguments of a C query before it runs and puts its outcome into words afterwards. The
 * GuardedQuery template calls the two functions in that order, with the query between them.
 * Several messages draw on LastRefusal, so they must be built before another query can replace its
 * text.
 */
#include "capi/GuardedQuery.h"

#include <string>

namespace ORVA::ZeroConfig::CInterface {

bool HasQueryArguments(const char* service_type, const zc_node_list* list,
                       zc_error* error) noexcept {
  // When both are null, the service type is the one reported.
  if (service_type != nullptr && list != nullptr) return true;
  Report(error, ZC_INVALID_ARGUMENT,
         service_type == nullptr ? "the service type is null" : "the list is null");
  return false;
}

zc_status ReportOutcome(zc_error* error, QueryOutcome outcome) {
  switch (outcome) {
    case QueryOutcome::Answered:
      Report(error, ZC_OK, "");
      return ZC_OK;
    case QueryOutcome::NoBus:
      Report(error, ZC_NO_BUS, "no bus could be reached");
      return ZC_NO_BUS;
    case QueryOutcome::NoService:
      Report(error, ZC_NO_SERVICE, "no ZeroConfig service on the bus");
      return ZC_NO_SERVICE;
    case QueryOutcome::TimedOut:
      Report(error, ZC_TIMED_OUT, "no answer within the time-out");
      return ZC_TIMED_OUT;
    case QueryOutcome::InvalidEndpoint:
      // This outcome has two causes: a non-empty refusal names the inbox prefix that was turned
      // down, while an empty one leaves the bus URL as the cause.
      if (const std::string prefix = ZeroConfig::LastRefusal(); !prefix.empty()) {
        Report(error, ZC_INVALID_ENDPOINT,
               (prefix + " is not an inbox prefix the service answers").c_str());
        return ZC_INVALID_ENDPOINT;
      }
      Report(error, ZC_INVALID_ENDPOINT, "ORVA_BUS_URL is not a valid bus URL list");
      return ZC_INVALID_ENDPOINT;
    case QueryOutcome::NotPermitted:
      // The joined string is a temporary that lives until the end of this statement, which
      // suffices because Report copies the message.
      Report(error, ZC_NOT_PERMITTED, ("the bus refused the " + ZeroConfig::LastRefusal()).c_str());
      return ZC_NOT_PERMITTED;
    case QueryOutcome::NotAuthorized:
      Report(error, ZC_NOT_AUTHORIZED, "the bus refused the login");
      return ZC_NOT_AUTHORIZED;
    case QueryOutcome::AnswerTooLarge:
      Report(error, ZC_ANSWER_TOO_LARGE,
             ("the service refused to send its " + ZeroConfig::LastRefusal()).c_str());
      return ZC_ANSWER_TOO_LARGE;
    case QueryOutcome::BusFailed:
      // Leaves the switch for the report below, which also serves a value outside the enumerators.
      break;
  }
  Report(error, ZC_BUS_FAILED, "the bus failed to carry the query");
  return ZC_BUS_FAILED;
}

}  // namespace ORVA::ZeroConfig::CInterface
