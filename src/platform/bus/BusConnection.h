#pragma once

#include <nats/nats.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/bus/NatsMessage.h"
#include "platform/text/DString.h"
#include "servicebus/Client.h"

namespace ORVA::ServiceBus::Controller {

// One NATS connection under a source identity: its name on the bus and the
// "Orva-Source" header of every message sent through it.
//
// Published data leaves at once (no flusher delay), requests share one inbox
// subscription that drops an answer to a request that has ended, so a late
// answer to an earlier request never reaches a later one, and a lost
// connection stays lost (no reconnect). Any number of threads may send
// through one connection at once.
class BusConnection {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  // Connects to the first of `endpoints` that takes the connection, trying
  // them in order before `deadline` as the Dialer does. Null when no
  // connection could be made; `failure` then says why (NoBus, TimedOut or
  // Failed).
  static std::unique_ptr<BusConnection> Open(const std::vector<std::string>& endpoints,
                                             const std::string& source_id, Deadline deadline,
                                             SendStatus& failure);

  // Takes over `connection`, an open connection named `source_id`.
  BusConnection(natsConnection* connection, std::string source_id);
  BusConnection(const BusConnection&) = delete;
  BusConnection& operator=(const BusConnection&) = delete;
  ~BusConnection();

  // True while the connection stands.
  bool IsOpen() const;

  // Sends `payload` to `subject` and waits until `deadline` for the answer,
  // which is stored in `reply`. Sent when it came; `reply` is then set,
  // otherwise untouched.
  SendStatus Request(const char* subject, const DString& payload, DString& reply,
                     Deadline deadline);

  // Publishes `payload` to `subject`, then waits until `deadline` for the
  // bus to confirm that it has everything sent so far.
  SendStatus Publish(const char* subject, const DString& payload, Deadline deadline);

  // Publishes `payload` to `subject` as a request whose answer goes to
  // `reply`, with `source` as its "Orva-Source" header in place of the
  // connection's identity, and returns without waiting for anything: Sent
  // once the message is on its way, Failed when the connection could not
  // take it.
  SendStatus PublishRequest(const char* subject, const char* reply, const DString& payload,
                            const std::string& source);

 private:
  friend class AnswerInbox;

  struct MessageDeleter {
    void operator()(natsMsg* message) const { DestroyMessage(message); }
  };
  using Message = std::unique_ptr<natsMsg, MessageDeleter>;

  // A message to `subject` (answered to `reply` unless null) holding
  // `payload` and `source` as its source header (none when empty).
  static Message Compose(const char* subject, const char* reply, const DString& payload,
                         const std::string& source, natsStatus& status);

  natsConnection* const connection_;
  const std::string source_id_;
};

}  // namespace ORVA::ServiceBus::Controller
