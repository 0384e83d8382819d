#include "zeroconfig/ZeroConfig.h"

#include <cstdint>
#include <vector>

#include "zeroconfig/MessageToNodeList.h"
#include "zeroconfig/NodeFilter.h"
#include "zeroconfig/QueryExchange.h"

namespace ORVA::ZeroConfig {

std::int32_t ZeroConfig::Query(std::string_view ServiceType, std::vector<ServiceNode>& arNode) {
  const QueryAnswer answer = SendQuery(ServiceType);
  if (answer.strReply.IsEmpty()) return 0;
  return MessageToNodeList(answer.strReply, arNode);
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
  SendConfirm();
  return true;
}

}  // namespace ORVA::ZeroConfig
