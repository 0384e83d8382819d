/*
 * Sends a client's queries and confirms over its bus and appends the nodes of an answer to the
 * caller's list. The queries all end in the Query overload that takes an Outcome, which sends,
 * sets Outcome, parses the reply once and decodes it. The local and remote queries filter the list
 * afterwards.
 */
#include "zeroconfig/Client.h"

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/NoDestructor.h"
#include "platform/tree/Document.h"
#include "zeroconfig/ClientBus.h"
#include "zeroconfig/MessageToNodeList.h"
#include "zeroconfig/NodeFilter.h"
#include "zeroconfig/QueryExchange.h"

namespace ORVA::ZeroConfig {

namespace {

// A query on `client` whose list then keeps only the entries whose IsLocal
// is `keepLocal`; the list's count.
std::int32_t QueryKeeping(Client& client, bool keepLocal, std::string_view ServiceType,
                          std::vector<ServiceNode>& arNode, QueryOutcome& Outcome) {
  client.Query(ServiceType, arNode, Outcome);
  // The filter gets the whole list, so entries the caller had before the call are subject to it
  // too; the count is therefore taken after it.
  return KeepOnly(keepLocal, arNode);
}

}  // namespace

Client::Client(ClientOptions options) : bus_(std::make_shared<ClientBus>(options)) {}

// Clients made this way share one bus, while a client made from options gets its own.
Client::Client(FromEnvironment) : bus_(ClientBus::Environment()) {}

Client::~Client() = default;

Client& Client::Default() {
  // Never destroyed, so that a call still running on another thread at exit
  // finds it whole.
  static Utility::NoDestructor<Client> client(FromEnvironment{});
  return *client;
}

std::int32_t Client::Query(std::string_view ServiceType, std::vector<ServiceNode>& arNode) {
  QueryOutcome outcome = QueryOutcome::Answered;
  return Query(ServiceType, arNode, outcome);
}

std::int32_t Client::Query(std::string_view ServiceType, std::vector<ServiceNode>& arNode,
                           QueryOutcome& Outcome) {
  const QueryAnswer answer = SendQuery(*bus_, ServiceType);
  Outcome = OutcomeOf(answer.status);
  // The list stays as it was and the result is 0 even if it holds entries; a decoded answer
  // returns the whole list's size, so 3 entries before and 2 new nodes give 5.
  if (answer.strReply.IsEmpty()) return 0;
  // Nothing is caught here: a reply that is not valid JSON leaves as BSTParseError, with Outcome
  // already set and the list unchanged.
  const Utility::Document document = Utility::Document::ParsePooled(
      std::string_view(answer.strReply.data(), answer.strReply.size()));
  // The service has the type's nodes but could not send them: not "no nodes".
  if (TakeRefusal(document)) {
    Outcome = QueryOutcome::AnswerTooLarge;
    return 0;
  }
  return MessageToNodeList(document, arNode);
}

std::int32_t Client::QueryLocal(std::string_view ServiceType, std::vector<ServiceNode>& arNode) {
  QueryOutcome outcome = QueryOutcome::Answered;
  return QueryLocal(ServiceType, arNode, outcome);
}

std::int32_t Client::QueryLocal(std::string_view ServiceType, std::vector<ServiceNode>& arNode,
                                QueryOutcome& Outcome) {
  return QueryKeeping(*this, true, ServiceType, arNode, Outcome);
}

std::int32_t Client::QueryRemote(std::string_view ServiceType, std::vector<ServiceNode>& arNode) {
  QueryOutcome outcome = QueryOutcome::Answered;
  return QueryRemote(ServiceType, arNode, outcome);
}

std::int32_t Client::QueryRemote(std::string_view ServiceType, std::vector<ServiceNode>& arNode,
                                 QueryOutcome& Outcome) {
  return QueryKeeping(*this, false, ServiceType, arNode, Outcome);
}

// The result is true however the send ended; only the overload with an Outcome tells.
bool Client::Confirm() {
  SendConfirm(*bus_);
  return true;
}

bool Client::Confirm(QueryOutcome& Outcome) {
  Outcome = SendConfirm(*bus_);
  return true;
}

}  // namespace ORVA::ZeroConfig
