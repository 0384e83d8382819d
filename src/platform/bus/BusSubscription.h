#pragma once

#include <nats/nats.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

namespace ORVA::ServiceBus::Controller {

// A message as a subscription's handler sees it; the views are valid during
// the call only.
struct BusMessage {
  std::string_view subject;
  std::string_view payload;
  bool no_responder = false;  // the bus's notice that nobody takes a request's subject
  natsMsg* native = nullptr;  // the message itself, for its headers
};

// One subscription of a bus connection: `handler` receives every message on
// the subscribed subject until the object is destroyed, and `on_closed`, when
// given, is called once the subscription has ended, whether the object went
// or the connection was lost.
//
// Handlers run on nats.c's delivery thread of the connection (one for all of
// its subscriptions, see BusConnection), one message at a time. The
// destructor unsubscribes and returns once no call of either handler runs or
// will run; it must not be called from inside them.
class BusSubscription {
 public:
  using Handler = std::function<void(const BusMessage& message)>;
  using ClosedHandler = std::function<void()>;

  // Subscribes over `connection`, which must outlive the object. Null, with
  // `status` set, when nats.c refused.
  static std::unique_ptr<BusSubscription> Open(natsConnection* connection, const char* subject,
                                               Handler handler, natsStatus& status,
                                               ClosedHandler on_closed = {});

  // For Open only.
  struct OpenKey {};
  BusSubscription(OpenKey, Handler handler, ClosedHandler on_closed);
  BusSubscription(const BusSubscription&) = delete;
  BusSubscription& operator=(const BusSubscription&) = delete;
  ~BusSubscription();

 private:
  static void OnMessage(natsConnection* connection, natsSubscription* subscription,
                        natsMsg* message, void* closure);
  // nats.c's word that the subscription is closed and its handler returned
  // for the last time.
  static void OnComplete(void* closure);

  const Handler handler_;
  const ClosedHandler on_closed_;
  natsSubscription* subscription_ = nullptr;
  std::mutex mutex_;
  std::condition_variable completed_;
  bool complete_ = false;
};

}  // namespace ORVA::ServiceBus::Controller
