/*
 * Connects the catalog to the bus. Serve subscribes one handler for queries and one for confirms.
 * A query is read, answered from the catalog's nodes, checked against the bus's message size and
 * published to its reply subject; a request that cannot be read, a lack of memory or an oversized
 * answer still leads to an empty reply. A confirm is only counted and logged.
 */
#include "Peer.h"

#include <cstdint>
#include <new>
#include <string>

#include "Answer.h"
#include "Request.h"
#include "zeroconfig/BusProtocol.h"

namespace zeroconfig::service {
namespace {

using ORVA::ZeroConfig::kConfirmSubject;
using ORVA::ZeroConfig::kQuerySubject;
using ORVA::ZeroConfig::kQueueGroup;

// The sender of a message, as a log shows it.
std::string SenderOf(const BusMessage& message) {
  return message.source.empty() ? "an unnamed sender" : LogField(message.source);
}

}  // namespace

void Peer::Serve(ServiceConnection& bus) {
  // The handler keeps `this` and a reference to `bus`, so both must outlive the subscription.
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
  // Declared outside the try, so that there is something to publish after a caught failure too.
  Answer answer;
  try {
    const std::string service_type = ReadQueryRequest(message.payload);
    answer = WriteAnswer(*catalog_.Nodes(), service_type);
    const std::string query = "query from " + sender + " for \"" + LogField(service_type) + "\"";
    if (FitsTheBus(bus, answer, query)) {
      log_.Event(query + ": " + NodeCount(answer.node_count));
    } else {
      answer = Answer{};
    }
  } catch (const RequestError& error) {
    log_.Warning("unreadable query from " + sender + " (" + LogField(error.what()) +
                 "); empty answer");
  } catch (const std::bad_alloc&) {
    // Memory may have run out after `answer` was filled, while the log text was being built.
    answer = Answer{};
    log_.Warning("no memory for the answer to " + sender + "; empty answer");
  }
  try {
    bus.Publish(message.reply, answer.text);
  } catch (const BusError& error) {
    log_.Warning("cannot answer " + sender + ": " + LogField(error.what()));
  }
}

bool Peer::FitsTheBus(const ServiceConnection& bus, const Answer& answer,
                      const std::string& query) const {
  const std::int64_t limit = bus.MaxPayload();
  // A limit of 0 or less counts as none. It is tested before the cast, which would turn -1 into a
  // huge number; an answer of exactly the limit fits.
  if (limit <= 0 || answer.text.size() <= static_cast<std::uint64_t>(limit)) return true;
  log_.Warning(query + ": " + NodeCount(answer.node_count) + " in " +
               std::to_string(answer.text.size()) +
               " bytes, more than the bus's maximum message size of " + std::to_string(limit) +
               " bytes; sent an empty answer instead (the nats-server setting max_payload "
               "raises the limit)");
  return false;
}

void Peer::OnConfirm(const BusMessage& message) {
  const std::string sender = SenderOf(message);
  try {
    ReadConfirmCommand(message.payload);
  } catch (const RequestError& error) {
    log_.Warning("unknown command from " + sender + " (" + LogField(error.what()) + "); ignored");
    return;
  }
  // The atomic increment gives concurrent confirms different numbers, starting at 1 for each Peer.
  log_.Event("confirm #" + std::to_string(++confirms_) + " from " + sender);
}

}  // namespace zeroconfig::service
