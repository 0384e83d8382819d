#pragma once

#include <nats/nats.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/bus/AnswerAssembly.h"
#include "platform/bus/BusRefusal.h"
#include "platform/bus/BusSubscription.h"
#include "platform/bus/ConnectionSettings.h"
#include "platform/bus/NatsMessage.h"
#include "platform/text/DString.h"
#include "protocol/BusProtocol.h"
#include "servicebus/Client.h"

namespace ORVA::ServiceBus::Controller {

class AnswerInbox;
struct InboxAnswer;

// How a send through a connection ended; for NotPermitted, what the bus
// refused, in words (BusRefusal::Describe).
struct SendOutcome {
  SendStatus status = SendStatus::NotSent;
  std::string refusal;
};

// One NATS connection under a source identity: the "Orva-Source" header of
// every message sent through it, beside the "Orva-Host" header with this
// machine's host name. Its name on the bus is the identity followed by the
// process's name and id ("ZC.Client myapp[4242]"), which an operator finds in
// the server's connection list, unless the settings name it otherwise.
//
// Published data leaves at once (no flusher delay), requests share one inbox
// subscription (an AnswerInbox) that drops an answer to a request that has
// ended, so a late answer to an earlier request never reaches a later one,
// and joins an answer that comes in parts into the one answer it is (a
// request whose parts make no answer ends Failed; one whose parts stop
// coming waits for its deadline, as for an answer that never comes),
// and a lost connection stays lost (no reconnect). What the bus's
// permissions refuse the connection (nats-server's permissions violations)
// reaches the connection's refusal listeners as it arrives; a request whose
// subject or inbox is refused ends at once. Any number of threads may send
// through one connection at once. Its subscriptions share one delivery
// thread of nats.c (the library's message delivery pool) instead of taking
// one thread each, so that their number costs no threads.
class BusConnection {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  // Connects to the first of the settings' endpoints that takes the
  // connection, trying them in order before `deadline` as the Dialer does.
  // Null when no connection could be made; `failure` then says why (NoBus,
  // TimedOut, NotAuthorized or Failed; InvalidEndpoint, without dialing, for
  // an inbox prefix the service would not answer).
  static std::unique_ptr<BusConnection> Open(const ConnectionSettings& settings, Deadline deadline,
                                             SendStatus& failure);

  // Takes over `connection`, an open connection named `source_id` whose
  // inboxes begin with `inbox_prefix`.
  BusConnection(natsConnection* connection, std::string source_id,
                std::string inbox_prefix = ZeroConfig::kInboxRoot);
  BusConnection(const BusConnection&) = delete;
  BusConnection& operator=(const BusConnection&) = delete;
  ~BusConnection();

  // True while the connection stands.
  bool IsOpen() const;

  // Sends `payload` to `subject` and waits until `deadline` for the answer,
  // which is stored in `reply`. Sent when it came; `reply` is then set,
  // otherwise untouched. NotPermitted as soon as the bus refuses the
  // publication or the inbox's subscription.
  SendOutcome Request(const char* subject, const DString& payload, DString& reply,
                      Deadline deadline);

  // What ends a request sent without waiting: its outcome (Sent, NoResponder
  // or NotPermitted) and, when Sent, its answer.
  using Completion = std::function<void(SendOutcome outcome, DString answer)>;

  // Sends `payload` to `subject` as a request through the connection's inbox
  // without waiting, as Request does; `done` is called once, on nats.c's
  // thread, when its answer or a refusal that ends it comes, unless Abandon
  // came first. The request's id; 0, and `done` never called, when it could
  // not be sent.
  std::uint64_t Send(const char* subject, const DString& payload, Completion done);

  // Forgets request `id` of Send, which no answer is awaited for any more.
  // Its completion may still be running, or be called once, on another
  // thread, if its answer is being taken at the moment.
  void Abandon(std::uint64_t id);

  // True when `refusal` is the bus's refusal of the subscription that the
  // answers to the connection's requests come through.
  bool RequestsRefusedBy(const BusRefusal& refusal);

  // Publishes `payload` to `subject`, then waits until `deadline` for the
  // bus to confirm that it has everything sent so far; NotPermitted when
  // the bus refused the publication meanwhile.
  SendOutcome Publish(const char* subject, const DString& payload, Deadline deadline);

  // Waits until `deadline` for the bus to confirm that it has everything
  // sent so far on this connection, by any thread.
  SendStatus Flush(Deadline deadline);

  // Publishes `payload` to `subject` with `reply` as the subject to answer
  // on, without waiting: the answer goes to a subscription of the caller's.
  SendStatus PublishRequest(const char* subject, const char* reply, const DString& payload);
  // The same with `source` as the message's "Orva-Source" header in place of
  // the connection's identity, asking for an answer in parts (see
  // kAnswerInPartsHeader), as the requests of an AnswerInbox do, which joins
  // them.
  SendStatus PublishRequest(const char* subject, const char* reply, const DString& payload,
                            const std::string& source);

  // A subject of the connection's own inbox prefix that no other inbox
  // uses, for the answers to PublishRequest.
  std::string NewInbox() const;

  // Subscribes `handler` to `subject` (see BusSubscription); the
  // subscription must go before the connection does. Null when nats.c
  // refused; the bus's own refusal comes later, to the refusal listeners.
  std::unique_ptr<BusSubscription> Subscribe(const char* subject, BusSubscription::Handler handler,
                                             BusSubscription::ClosedHandler on_closed = {});

  // Calls `handler` with every refusal the bus sends the connection until
  // the listener goes, on nats.c's thread for such news (none in a child
  // made by fork(), where refusals go unheard). The handler must not make
  // or destroy listeners.
  std::unique_ptr<RefusalBoard::Listener> ListenForRefusals(RefusalBoard::Handler handler);

  // The nats.c options that let the connection hear of refusals, set on
  // every connection before it is dialled.
  static natsStatus HearRefusals(natsOptions* options);

 private:
  // A request awaiting its answer: a waiting caller's, or one sent without
  // waiting, which has a completion.
  struct Pending {
    std::string subject;
    bool done = false;
    SendOutcome outcome;
    DString answer;
    std::condition_variable finished;
    Completion completion;
    // The parts of an answer in parts that came so far.
    std::optional<AnswerAssembly> parts;
  };

  struct MessageDeleter {
    void operator()(natsMsg* message) const { DestroyMessage(message); }
  };
  using Message = std::unique_ptr<natsMsg, MessageDeleter>;

  // A message to `subject` (answered on `reply` unless null) holding
  // `payload`, `source` as its source header (none when empty), the host
  // header and, when `in_parts`, the header that asks for an answer in parts.
  Message Compose(const char* subject, const DString& payload, const std::string& source,
                  natsStatus& status, const char* reply = nullptr, bool in_parts = false) const;

  // Ends the requests an answer, or a refusal, is for.
  void Take(const InboxAnswer& answer);
  // Registers `pending` and sends it through the requests' inbox; the
  // failure, NotSent when it left. Takes and returns with the lock held.
  SendOutcome Enter(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Pending>& pending,
                    const DString& payload, std::uint64_t& id);

  natsConnection* const connection_;
  const std::string source_id_;
  const std::string host_name_;
  const std::string inbox_prefix_;
  const std::shared_ptr<RefusalBoard> refusals_;

  // The requests' inbox, opened by the first request and again after the
  // bus refused it; the requests awaiting answers in it, by id.
  std::mutex requests_mutex_;
  std::shared_ptr<AnswerInbox> requests_;
  bool requests_refused_ = false;
  std::uint64_t last_request_ = 0;
  std::unordered_map<std::uint64_t, std::shared_ptr<Pending>> pending_;
};

}  // namespace ORVA::ServiceBus::Controller
