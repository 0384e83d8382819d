#include "Diagnosis.h"

#include <cstdlib>
#include <utility>

#include "json/FastJsonEncoder.h"
#include "platform/bus/BusEndpoint.h"
#include "platform/bus/MessageClient.h"
#include "platform/text/DString.h"
#include "zeroconfig/BusProtocol.h"
#include "zeroconfig/TextConversion.h"

namespace zeroconfig::cli {
namespace {

using ORVA::ServiceBus::Controller::FixedMessageClient;
using ORVA::ServiceBus::Controller::SendStatus;
using ORVA::ZeroConfig::BUSID_ZeroConfig;
using ORVA::ZeroConfig::kBusInstance;
using ORVA::ZeroConfig::kBusPort;
using ORVA::ZeroConfig::kQueryMessage;
using ORVA::ZeroConfig::kSourceID;

// The bus the library dials, fit for a message: ORVA_BUS_URL may hold a
// password, so it is named, not shown.
std::string BusName() {
  const char* list = std::getenv(ORVA::ZeroConfig::kEndpointVariable);
  if (list != nullptr && !ORVA::ServiceBus::Controller::SplitEndpointList(list).empty()) {
    return std::string("the URL in ") + ORVA::ZeroConfig::kEndpointVariable;
  }
  return "nats://127.0.0.1:" + std::to_string(kBusPort);
}

std::string NodesAsked(const QueryOptions& query) {
  const char* kind = query.filter == Filter::Local    ? "local "
                     : query.filter == Filter::Remote ? "remote "
                                                      : "";
  return std::string(kind) + "nodes of the type \"" + query.service_type + "\"";
}

}  // namespace

std::string WhyNoNodes(const QueryOptions& query) {
  FastJsonEncoder<DString> encoder;
  encoder.Set("ServiceType", ORVA::ZeroConfig::StringToDString(query.service_type));
  FixedMessageClient client(kBusPort, kBusInstance);
  client.SetSourceID(kSourceID);
  DString reply;
  client.Send(BUSID_ZeroConfig, kQueryMessage, encoder.ToString(), reply, query.timeout_ms);
  switch (client.LastStatus()) {
    case SendStatus::NoBus:
      return "no bus at " + BusName();
    case SendStatus::NoResponder:
      return "no ZeroConfig peer on the bus";
    case SendStatus::TimedOut:
      return "no answer from the ZeroConfig peer within " + std::to_string(query.timeout_ms) +
             " ms";
    case SendStatus::Sent:
      if (reply.IsEmpty()) return "the ZeroConfig peer gave an empty answer";
      return "the ZeroConfig peer knows no " + NodesAsked(query);
    case SendStatus::NotSent:
    case SendStatus::Failed:
      break;
  }
  return "the bus failed to carry the query";
}

}  // namespace zeroconfig::cli
