#include "zeroconfig/ZeroConfig.h"

#include <cstdint>
#include <vector>

#include "zeroconfig/Client.h"

namespace ORVA::ZeroConfig {

std::int32_t ZeroConfig::Query(std::string_view ServiceType, std::vector<ServiceNode>& arNode) {
  return Client::Default().Query(ServiceType, arNode);
}

std::int32_t ZeroConfig::Query(std::string_view ServiceType, std::vector<ServiceNode>& arNode,
                               QueryOutcome& Outcome) {
  return Client::Default().Query(ServiceType, arNode, Outcome);
}

std::int32_t ZeroConfig::QueryLocal(std::string_view ServiceType,
                                    std::vector<ServiceNode>& arNode) {
  return Client::Default().QueryLocal(ServiceType, arNode);
}

std::int32_t ZeroConfig::QueryLocal(std::string_view ServiceType, std::vector<ServiceNode>& arNode,
                                    QueryOutcome& Outcome) {
  return Client::Default().QueryLocal(ServiceType, arNode, Outcome);
}

std::int32_t ZeroConfig::QueryRemote(std::string_view ServiceType,
                                     std::vector<ServiceNode>& arNode) {
  return Client::Default().QueryRemote(ServiceType, arNode);
}

std::int32_t ZeroConfig::QueryRemote(std::string_view ServiceType, std::vector<ServiceNode>& arNode,
                                     QueryOutcome& Outcome) {
  return Client::Default().QueryRemote(ServiceType, arNode, Outcome);
}

bool ZeroConfig::Confirm() { return Client::Default().Confirm(); }

bool ZeroConfig::Confirm(QueryOutcome& Outcome) { return Client::Default().Confirm(Outcome); }

}  // namespace ORVA::ZeroConfig
