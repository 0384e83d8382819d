#pragma once

#include <nats/nats.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

namespace ORVA::ServiceBus::Controller {

// One subscription of a bus connection: `handler` receives the subject and
// payload of every message on the subscribed subject until the object is
// destroyed. The views are valid during the call only.
//
// Handlers run on nats.c's delivery thread of the connection (one for all of
// its subscriptions, see BusConnection), one message at a time. The
// destructor unsubscribes and returns once no call of the handler runs or
// will run; it must not be called from inside the handler.
class BusSubscription {
 public:
  using Handler = std::function<void(std::string_view subject, std::string_view payload)>;

  // Subscribes over `connection`, which must outlive the object. Null, with
  // `status` set, when the bus refused.
  static std::unique_ptr<BusSubscription> Open(natsConnection* connection, const char* subject,
                                               Handler handler, natsStatus& status);

  // For Open only.
  struct OpenKey {};
  BusSubscription(OpenKey, Handler handler) : handler_(std::move(handler)) {}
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
  natsSubscription* subscription_ = nullptr;
  std::mutex mutex_;
  std::condition_variable completed_;
  bool complete_ = false;
};

}  // namespace ORVA::ServiceBus::Controller
