#include "zeroconfig/ServiceAdministration.h"

#include <simdjson.h>

#include <limits>
#include <memory>
#include <stdexcept>

#include "json/FastJsonEncoder.h"
#include "platform/bus/MessageClient.h"
#include "platform/text/DString.h"
#include "platform/tree/SimdjsonKernel.h"
#include "protocol/BusProtocol.h"
#include "protocol/MessageShapes.h"
#include "zeroconfig/Client.h"
#include "zeroconfig/ClientBus.h"
#include "zeroconfig/QueryExchange.h"
#include "zeroconfig/Verdict.h"

namespace ORVA::ZeroConfig {
namespace {

using ServiceBus::Controller::MessageClient;

// Sends `payload` to `subject` on `bus`, under the identity and on the
// connection of the queries, and waits its time-out for the answer, which
// then replaces `reply`; the outcome.
QueryOutcome Request(const ClientBus& bus, const char* subject, const DString& payload,
                     DString& reply) {
  const std::unique_ptr<MessageClient> client = bus.NewMessageClient();
  client->Request(subject, payload, reply, bus.TimeOutMs());
  return Conclude(*client);
}

[[noreturn]] void ThrowUnreadable(const char* why) {
  throw std::runtime_error(std::string("zeroconfig: the service's list of types cannot be read: ") +
                           why);
}

std::vector<ServiceTypeCount> TypesIn(const DString& answer) {
  // On an implementation object that exit never destroys (see SimdjsonKernel.h).
  simdjson::dom::parser parser = ORVA::Utility::SimdjsonKernel::NewDomParser(answer.size());
  simdjson::dom::element document;
  if (const auto error = parser.parse(answer.data(), answer.GetLength()).get(document)) {
    ThrowUnreadable(simdjson::error_message(error));
  }
  simdjson::dom::array entries;
  if (document[kTypesMember].get_array().get(entries)) ThrowUnreadable("no array \"Types\"");
  std::vector<ServiceTypeCount> types;
  for (const simdjson::dom::element entry : entries) {
    std::string_view name;
    std::int64_t count = 0;
    if (entry[kServiceTypeMember].get_string().get(name) ||
        entry[kNodesMember].get_int64().get(count) || count < 0 ||
        count > std::numeric_limits<std::int32_t>::max()) {
      ThrowUnreadable("an entry without a service type and a node count");
    }
    types.push_back({std::string(name), static_cast<std::int32_t>(count)});
  }
  return types;
}

}  // namespace

ServiceTypeList ServiceAdministration::ServiceTypes() { return Client::Default().ServiceTypes(); }

WithdrawalVerdict ServiceAdministration::Withdraw(std::string_view ServiceType,
                                                  std::string_view ServiceName) {
  return Client::Default().Withdraw(ServiceType, ServiceName);
}

ServiceTypeList Client::ServiceTypes() {
  ServiceTypeList list;
  DString answer;
  list.Outcome = Request(*bus_, kTypesSubject, DString("{}"), answer);
  if (list.Outcome == QueryOutcome::Answered) list.Types = TypesIn(answer);
  return list;
}

WithdrawalVerdict Client::Withdraw(std::string_view ServiceType, std::string_view ServiceName) {
  FastJsonEncoder<DString> encoder;
  encoder.Set(kServiceTypeMember, DString(ServiceType.data(), ServiceType.size()));
  encoder.Set(kServiceNameMember, DString(ServiceName.data(), ServiceName.size()));
  WithdrawalVerdict result;
  DString answer;
  result.Outcome = Request(*bus_, kWithdrawSubject, encoder.ToString(), answer);
  if (result.Outcome != QueryOutcome::Answered) return result;
  const Verdict verdict = VerdictIn(answer);
  result.Accepted = verdict.accepted;
  result.Retry = verdict.temporary;
  result.NotFound = verdict.accepted && !verdict.found;
  result.Reason = verdict.reason;
  return result;
}

}  // namespace ORVA::ZeroConfig
