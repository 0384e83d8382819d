#pragma once

#include <memory>
#include <string>
#include <utility>

#include "platform/bus/BusConnection.h"
#include "platform/bus/ConnectionHolder.h"
#include "platform/bus/ConnectionSettings.h"
#include "platform/text/DString.h"
#include "servicebus/Client.h"

namespace ORVA::ServiceBus::Controller {

// A client that sends numbered messages to named destinations, and requests
// to plain subjects, over the connection of a ConnectionHolder.
//
// Message `number` to `destination` travels on the NATS subject
// "<destination>.<number>" with the payload bytes exactly as given. A
// destination must be a plain subject: printable ASCII without spaces or
// wildcards ('*', '>'), its dot-separated tokens non-empty; any other
// destination fails without reaching the bus. A time-out below 1 ms times out
// at once.
class MessageClient : public Client {
 public:
  // Sends the message and waits at most `msTimeOut` milliseconds for its
  // answer, which then replaces `reply`. True when an answer came; otherwise
  // `reply` is left empty (no bus, no responder, time-out, failure).
  bool Send(const char* destination, unsigned long number, DString payload, DString& reply,
            int msTimeOut);

  // Sends the message without an answer: publishes it, then waits at most
  // `msTimeOut` milliseconds for the bus to confirm it has it. True when the
  // bus confirmed.
  bool Send(const char* destination, unsigned long number, DString payload, int msTimeOut);

  // Sends `payload` to the plain subject `subject` as a request, as the
  // answered Send does.
  bool Request(const char* subject, const DString& payload, DString& reply, int msTimeOut);

 protected:
  // The client of the environment's bus (see Client), on the process's shared
  // connection.
  MessageClient(int port, int instance);
  // The client of `settings`, on `holder`'s connection; nothing is read from
  // the environment. A send under an inbox prefix the service would not
  // answer ends with InvalidEndpoint, `prefix_refusal` as its refusal.
  // `holder` and `settings` must outlive the client.
  MessageClient(ConnectionHolder& holder, const ConnectionSettings& settings,
                std::string prefix_refusal);

 private:
  // The connection for a send to `destination` within `msTimeOut`, and the
  // send's deadline. Null, with the status set, when the send cannot start.
  std::shared_ptr<BusConnection> Begin(const char* destination, int msTimeOut,
                                       BusConnection::Deadline& deadline);
  void SetOutcome(const SendOutcome& outcome) { SetStatus(outcome.status, outcome.refusal); }

  // The process's shared holder for a client of the environment's bus.
  ConnectionHolder& holder_;
  // Null for a client of the environment's bus, which reads it at each send.
  const ConnectionSettings* const settings_;
  const std::string prefix_refusal_;
};

// The message client of the environment's bus: nats://127.0.0.1:<port>
// unless ORVA_BUS_URL names another. `instance` is kept as given.
class FixedMessageClient final : public MessageClient {
 public:
  FixedMessageClient(int port, int instance) : MessageClient(port, instance) {}
};

// The message client of given settings, whose sends borrow the connection
// of `holder`, which must outlive it.
class HeldMessageClient final : public MessageClient {
 public:
  HeldMessageClient(ConnectionHolder& holder, const ConnectionSettings& settings,
                    std::string prefix_refusal)
      : MessageClient(holder, settings, std::move(prefix_refusal)) {}
};

}  // namespace ORVA::ServiceBus::Controller
