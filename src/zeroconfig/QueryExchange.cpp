#include "zeroconfig/QueryExchange.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "json/FastJsonEncoder.h"
#include "platform/bus/MessageClient.h"
#include "protocol/BusProtocol.h"
#include "protocol/MessageShapes.h"
#include "zeroconfig/AnswerRefusal.h"
#include "zeroconfig/TextConversion.h"

namespace ORVA::ZeroConfig {

namespace {

thread_local std::string last_refusal;

}  // namespace

using ServiceBus::Controller::MessageClient;
using ServiceBus::Controller::SendStatus;

DString QueryRequest(std::string_view ServiceType) {
  // Checked on the caller's text itself, before a byte of it is read.
  if (ServiceType.size() > kMaxServiceTypeLength) {
    throw std::length_error("zeroconfig: a service type of " + std::to_string(ServiceType.size()) +
                            " bytes exceeds the limit of " + std::to_string(kMaxServiceTypeLength));
  }
  const DString strServiceType = StringToDString(ServiceType);
  FastJsonEncoder<DString> encoder;
  encoder.Set(kServiceTypeMember, strServiceType);
  return encoder.ToString();
}

QueryAnswer SendQuery(const ClientBus& bus, std::string_view ServiceType) {
  DString strRequest = QueryRequest(ServiceType);
  QueryAnswer answer;

  const std::unique_ptr<MessageClient> client = bus.NewMessageClient();
  const int msTimeOut = bus.TimeOutMs();
  client->Send(BUSID_ZeroConfig, kQueryMessage, std::move(strRequest), answer.strReply, msTimeOut);
  answer.status = client->LastStatus();
  Conclude(*client);
  return answer;
}

QueryOutcome OutcomeOf(SendStatus status) noexcept {
  switch (status) {
    case SendStatus::Sent:
      return QueryOutcome::Answered;
    case SendStatus::NoBus:
      return QueryOutcome::NoBus;
    case SendStatus::NoResponder:
      return QueryOutcome::NoService;
    case SendStatus::TimedOut:
      return QueryOutcome::TimedOut;
    case SendStatus::InvalidEndpoint:
      return QueryOutcome::InvalidEndpoint;
    case SendStatus::NotPermitted:
      return QueryOutcome::NotPermitted;
    case SendStatus::NotAuthorized:
      return QueryOutcome::NotAuthorized;
    case SendStatus::NotSent:
    case SendStatus::Failed:
      break;
  }
  return QueryOutcome::BusFailed;
}

QueryOutcome Conclude(const ServiceBus::Controller::Client& client) {
  last_refusal = client.LastRefusal();
  return OutcomeOf(client.LastStatus());
}

bool TakeRefusal(const Utility::Document& answer) {
  const std::optional<AnswerRefusal> refusal = RefusalIn(answer);
  if (!refusal) return false;
  last_refusal = Describe(*refusal);
  return true;
}

std::string ZeroConfig::LastRefusal() { return last_refusal; }

QueryOutcome SendConfirm(const ClientBus& bus) {
  FastJsonEncoder<DString> encoder;
  encoder.Set(kCommandMember, kConfirmCommand);

  const std::unique_ptr<MessageClient> client = bus.NewMessageClient();
  DString strRequest = encoder.ToString();
  const int msTimeOut = bus.TimeOutMs();
  client->Send(BUSID_ZeroConfig, kConfirmMessage, std::move(strRequest), msTimeOut);
  return Conclude(*client);
}

}  // namespace ORVA::ZeroConfig
