#include "zeroconfig/ZeroConfig.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "json/FastJsonEncoder.h"
#include "platform/bus/MessageClient.h"
#include "platform/text/DString.h"
#include "zeroconfig/BusProtocol.h"
#include "zeroconfig/MessageToNodeList.h"
#include "zeroconfig/TextConversion.h"

namespace ORVA::ZeroConfig {

namespace {

using ServiceBus::Controller::Client;
using ServiceBus::Controller::FixedMessageClient;

// Removes, in one pass that keeps the order of the rest, every entry whose
// local mark differs from `keepLocal`; returns the count of the whole list.
std::int32_t KeepOnly(bool keepLocal, std::vector<ServiceNode>& arNode) {
  std::erase_if(arNode, [keepLocal](const ServiceNode& node) { return node.IsLocal != keepLocal; });
  return static_cast<std::int32_t>(arNode.size());
}

}  // namespace

std::int32_t ZeroConfig::Query(std::string_view ServiceType, std::vector<ServiceNode>& arNode) {
  const DString strServiceType = StringToDString(ServiceType);
  FastJsonEncoder<DString> encoder;
  encoder.Set("ServiceType", strServiceType);
  DString strReply;

  FixedMessageClient client(kBusPort, kBusInstance);
  client.SetSourceID(kSourceID);
  DString strRequest = encoder.ToString();
  const int msTimeOut = Client::gDefMSTimeOut;
  client.Send(BUSID_ZeroConfig, kQueryMessage, std::move(strRequest), strReply, msTimeOut);

  if (strReply.IsEmpty()) return 0;
  return MessageToNodeList(strReply, arNode);
}

std::int32_t ZeroConfig::QueryLocal(std::string_view ServiceType,
                                    std::vector<ServiceNode>& arNode) {
  Query(ServiceType, arNode);
  return KeepOnly(true, arNode);
}

std::int32_t ZeroConfig::QueryRemote(std::string_view ServiceType,
                                     std::vector<ServiceNode>& arNode) {
  Query(ServiceType, arNode);
  return KeepOnly(false, arNode);
}

bool ZeroConfig::Confirm() {
  FastJsonEncoder<DString> encoder;
  encoder.Set("Command", kConfirmCommand);

  FixedMessageClient client(kBusPort, kBusInstance);
  client.SetSourceID(kSourceID);
  DString strRequest = encoder.ToString();
  const int msTimeOut = Client::gDefMSTimeOut;
  client.Send(BUSID_ZeroConfig, kConfirmMessage, std::move(strRequest), msTimeOut);
  return true;
}

}  // namespace ORVA::ZeroConfig
