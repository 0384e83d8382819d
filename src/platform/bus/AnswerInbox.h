#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/bus/BusConnection.h"
#include "platform/bus/BusRefusal.h"
#include "platform/bus/BusSubscription.h"
#include "platform/text/DString.h"
#include "protocol/AnswerParts.h"
#include "servicebus/Client.h"

namespace ORVA::ServiceBus::Controller {

// What reaches an AnswerInbox's handler: the answer to one request, or a
// refusal of the connection's.
struct InboxAnswer {
  std::uint64_t id = 0;
  bool no_responder = false;  // the bus knows no peer for the request's subject
  DString payload;
  // Set for one part of an answer in parts (see kAnswerInPartsHeader): the
  // payload is that part's bytes.
  std::optional<ZeroConfig::AnswerPart> part;
  // Set, with no id, for what the bus refused the connection (see Refuses).
  std::optional<BusRefusal> refusal;
};

// The answers to requests that are sent without waiting, all taken by one
// subscription on one connection, so that any number of requests can be in
// flight at once from a single thread.
//
// Request `id` leaves with the reply subject "<inbox>.<id>", the inbox being
// a fresh one under the connection's inbox prefix (BusConnection::NewInbox). Its answer reaches the
// handler with that id, on nats.c's delivery thread of the connection, one answer at a time; the
// bus's notice that nobody takes the request's subject comes as an answer flagged so. Which ids are
// still awaited is the caller's to know: the inbox passes on whatever comes, late or repeated
// answers included. A request asks for its answer in parts; each part
// reaches the handler on its own, in order of arrival, for the caller to
// join (AnswerAssembly). Send may be called from any thread.
//
// Every refusal the bus sends the connection reaches the handler too, on
// nats.c's thread for such news; Refuses tells which requests it ends. An
// inbox whose subscription the bus refused is closed (IsOpen is false): no
// answer will reach it.
class AnswerInbox {
 public:
  using Answer = InboxAnswer;
  using Handler = std::function<void(Answer)>;

  // Subscribes on `connection`, which the inbox keeps open while it lives.
  // Null when the subscription could not be made.
  static std::unique_ptr<AnswerInbox> Open(std::shared_ptr<BusConnection> connection,
                                           Handler handler);

  // Only Open makes inboxes.
  struct Key {
    explicit Key() = default;
  };
  AnswerInbox(Key, std::shared_ptr<BusConnection> connection, Handler handler);
  AnswerInbox(const AnswerInbox&) = delete;
  AnswerInbox& operator=(const AnswerInbox&) = delete;
  // Unsubscribes and returns once the handler runs no more, so the caller
  // must not hold anything the handler waits for.
  ~AnswerInbox() = default;

  // True while the connection stands and the bus has not refused the inbox.
  bool IsOpen() const { return !refused_ && connection_->IsOpen(); }
  const std::shared_ptr<BusConnection>& connection() const { return connection_; }

  // The subject the answer to request `id` comes to, for a request sent
  // through the connection directly.
  std::string ReplySubject(std::uint64_t id) const { return prefix_ + std::to_string(id); }

  // The bus's refusal of the inbox's subscription once it came, whether or
  // not a request awaited an answer then.
  std::optional<BusRefusal> Refusal() const;

  // True when `refusal` ends the requests to `subject` that await answers
  // here: the bus refused the inbox, or the publication to `subject`.
  bool Refuses(const BusRefusal& refusal, std::string_view subject) const;

  // Publishes request `id`: `payload` to `subject`, with `source` as its
  // "Orva-Source" header. Sent once it is on its way, Failed when the
  // connection could not take it.
  SendStatus Send(const char* subject, const DString& payload, const std::string& source,
                  std::uint64_t id);

 private:
  const std::shared_ptr<BusConnection> connection_;
  const Handler handler_;
  std::string prefix_;    // "<inbox>.", before each request's id
  std::string wildcard_;  // the subscribed subject, "<inbox>.*"
  std::atomic<bool> refused_{false};
  std::unique_ptr<BusSubscription> subscription_;
  // Destroyed first: the handler hears of no refusal once the inbox goes.
  std::unique_ptr<RefusalBoard::Listener> listener_;
};

}  // namespace ORVA::ServiceBus::Controller
