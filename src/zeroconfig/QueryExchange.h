#pragma once

// The one way the library talks to the ZeroConfig service: a request sent,
// the answer and the outcome of the send kept together.

#include <cstddef>
#include <string_view>

#include "platform/text/DString.h"
#include "platform/tree/Document.h"
#include "servicebus/Client.h"
#include "zeroconfig/ClientBus.h"
#include "zeroconfig/ZeroConfig.h"

namespace ORVA::ZeroConfig {

// The longest service type a query takes, in bytes: escaping may double it,
// and the request must still fit a DString.
constexpr std::size_t kMaxServiceTypeLength = DString::kMaxLength / 2;

// The answer to one query and the outcome of its send.
struct QueryAnswer {
  DString strReply;  // the service's answer; empty when none came
  ServiceBus::Controller::SendStatus status = ServiceBus::Controller::SendStatus::NotSent;
};

// Keeps `client`'s refusal of its last send as the calling thread's
// (ZeroConfig::LastRefusal) and returns its public outcome.
QueryOutcome Conclude(const ServiceBus::Controller::Client& client);

// The query's request for `ServiceType` (UTF-8). Throws std::length_error
// when `ServiceType` is longer than kMaxServiceTypeLength.
DString QueryRequest(std::string_view ServiceType);

// Sends the query for `ServiceType` (UTF-8) to "ZeroConfig" on `bus` and
// waits at most the bus's time-out for its answer, on a bus client of its
// own. Throws std::length_error, before anything is sent, when `ServiceType`
// is longer than kMaxServiceTypeLength.
QueryAnswer SendQuery(const ClientBus& bus, std::string_view ServiceType);

// Whether `answer` is the service's refusal of an answer too large for the
// bus (zeroconfig/AnswerRefusal.h); when it is, what it says becomes the
// calling thread's refusal (ZeroConfig::LastRefusal).
bool TakeRefusal(const Utility::Document& answer);

// The public outcome of a send that ended with `status`.
QueryOutcome OutcomeOf(ServiceBus::Controller::SendStatus status) noexcept;

// Sends the confirm command (which has no answer) on `bus`, waiting at most
// the bus's time-out for the bus to take it; the outcome.
QueryOutcome SendConfirm(const ClientBus& bus);

}  // namespace ORVA::ZeroConfig
