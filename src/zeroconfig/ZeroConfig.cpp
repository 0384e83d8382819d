#include "zeroconfig/ZeroConfig.h"

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/tree/Document.h"
#include "zeroconfig/MessageToNodeList.h"
#include "zeroconfig/NodeFilter.h"
#include "zeroconfig/QueryExchange.h"

namespace ORVA::ZeroConfig {

std::int32_t ZeroConfig::Query(std::string_view ServiceType, std::vector<ServiceNode>& arNode) {
  QueryOutcome outcome = QueryOutcome::Answered;
  return Query(ServiceType, arNode, outcome);
}

std::int32_t ZeroConfig::Query(std::string_view ServiceType, std::vector<ServiceNode>& arNode,
                               QueryOutcome& Outcome) {
  const QueryAnswer answer = SendQuery(ServiceType);
  Outcome = OutcomeOf(answer.status);
  if (answer.strReply.IsEmpty()) return 0;
  const Utility::Document document =
      Utility::Document::Parse(std::string_view(answer.strReply.data(), answer.strReply.size()));
  // The service has the type's nodes but could not send them: not "no nodes".
  if (TakeRefusal(document)) {
    Outcome = QueryOutcome::AnswerTooLarge;
    return 0;
  }
  return MessageToNodeList(document, arNode);
}

std::int32_t ZeroConfig::QueryLocal(std::string_view ServiceType,
                                    std::vector<ServiceNode>& arNode) {
  QueryOutcome outcome = QueryOutcome::Answered;
  return QueryLocal(ServiceType, arNode, outcome);
}

std::int32_t ZeroConfig::QueryLocal(std::string_view ServiceType, std::vector<ServiceNode>& arNode,
                                    QueryOutcome& Outcome) {
  Query(ServiceType, arNode, Outcome);
  return KeepOnly(true, arNode);
}

std::int32_t ZeroConfig::QueryRemote(std::string_view ServiceType,
                                     std::vector<ServiceNode>& arNode) {
  QueryOutcome outcome = QueryOutcome::Answered;
  return QueryRemote(ServiceType, arNode, outcome);
}

std::int32_t ZeroConfig::QueryRemote(std::string_view ServiceType, std::vector<ServiceNode>& arNode,
                                     QueryOutcome& Outcome) {
  Query(ServiceType, arNode, Outcome);
  return KeepOnly(false, arNode);
}

bool ZeroConfig::Confirm() {
  SendConfirm();
  return true;
}

bool ZeroConfig::Confirm(QueryOutcome& Outcome) {
  Outcome = SendConfirm();
  return true;
}

}  // namespace ORVA::ZeroConfig
