#include "Peer.h"

#include <string>

#include "Answer.h"
#include "Request.h"
#include "Text.h"
#include "zeroconfig/BusProtocol.h"

namespace zeroconfig::service {
namespace {

using ORVA::ZeroConfig::kConfirmSubject;
using ORVA::ZeroConfig::kQuerySubject;
using ORVA::ZeroConfig::kQueueGroup;

// The sender of a message, as a log shows it.
std::string SenderOf(const BusMessage& message) {
  return message.source.empty() ? "an unnamed sender" : tools::Printable(message.source);
}

}  // namespace

void Peer::Serve(ServiceConnection& bus) {
  bus.QueueSubscribe(kQuerySubject, kQueueGroup,
                     [this, &bus](const BusMessage& message) { OnQuery(bus, message); });
  bus.QueueSubscribe(kConfirmSubject, kQueueGroup,
                     [this](const BusMessage& message) { OnConfirm(message); });
  log_.Event(std::string("serving ") + kQuerySubject + " and " + kConfirmSubject +
             " in the queue group " + kQueueGroup);
}

void Peer::OnQuery(ServiceConnection& bus, const BusMessage& message) const {
  const std::string sender = SenderOf(message);
  if (message.reply.empty()) {
    log_.Warning("query from " + sender + " without a reply subject; not answered");
    return;
  }
  Answer answer;
  try {
    const std::string service_type = ReadQueryRequest(message.payload);
    answer = WriteAnswer(*catalog_.Nodes(), service_type);
    log_.Event("query from " + sender + " for \"" + tools::Printable(service_type) +
               "\": " + NodeCount(answer.node_count));
  } catch (const RequestError& error) {
    log_.Warning("unreadable query from " + sender + " (" + error.what() + "); empty answer");
  }
  try {
    bus.Publish(message.reply, answer.text);
  } catch (const BusError& error) {
    log_.Warning(std::string("cannot answer ") + sender + ": " + error.what());
  }
}

void Peer::OnConfirm(const BusMessage& message) {
  const std::string sender = SenderOf(message);
  try {
    ReadConfirmCommand(message.payload);
  } catch (const RequestError& error) {
    log_.Warning("unknown command from " + sender + " (" + error.what() + "); ignored");
    return;
  }
  log_.Event("confirm #" + std::to_string(++confirms_) + " from " + sender);
}

}  // namespace zeroconfig::service
