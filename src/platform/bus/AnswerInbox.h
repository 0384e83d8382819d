#pragma once

#include <nats/nats.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/bus/BusConnection.h"
#include "platform/text/DString.h"
#include "servicebus/Client.h"

namespace ORVA::ServiceBus::Controller {

// The answers to requests that are sent without waiting, all taken by one
// subscription on one connection, so that any number of requests can be in
// flight at once from a single thread.
//
// Request `id` leaves with the reply subject "<inbox>.<id>", the inbox being
// a fresh one under the connection's inbox prefix (BusConnection::NewInbox). Its answer reaches the
// handler with that id, on nats.c's delivery thread of the connection, one answer at a time; the
// bus's notice that nobody takes the request's subject comes as an answer flagged so. Which ids are
// still awaited is the caller's to know: the inbox passes on whatever comes, late or repeated
// answers included. Send may be called from any thread.
class AnswerInbox {
 public:
  struct Answer {
    std::uint64_t id = 0;
    bool no_responder = false;  // the bus knows no peer for the request's subject
    DString payload;
  };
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
  ~AnswerInbox();

  // True while the connection stands.
  bool IsOpen() const { return connection_->IsOpen(); }
  const std::shared_ptr<BusConnection>& connection() const { return connection_; }

  // The subject the answer to request `id` comes to, for a request sent
  // through the connection directly.
  std::string ReplySubject(std::uint64_t id) const { return prefix_ + std::to_string(id); }

  // Publishes request `id`: `payload` to `subject`, with `source` as its
  // "Orva-Source" header. Sent once it is on its way, Failed when the
  // connection could not take it.
  SendStatus Send(const char* subject, const DString& payload, const std::string& source,
                  std::uint64_t id);

 private:
  static void OnMessage(natsConnection* connection, natsSubscription* subscription,
                        natsMsg* message, void* closure);
  static void OnComplete(void* closure);

  const std::shared_ptr<BusConnection> connection_;
  const Handler handler_;
  std::string prefix_;  // "<inbox>.", before each request's id
  natsSubscription* subscription_ = nullptr;

  std::mutex mutex_;
  std::condition_variable completed_;
  bool complete_ = false;
};

}  // namespace ORVA::ServiceBus::Controller
