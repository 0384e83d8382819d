#include "platform/bus/BusSubscription.h"

#include <cstddef>
#include <utility>

#include "platform/bus/NatsMessage.h"

namespace ORVA::ServiceBus::Controller {

std::unique_ptr<BusSubscription> BusSubscription::Open(natsConnection* connection,
                                                       const char* subject, Handler handler,
                                                       natsStatus& status,
                                                       ClosedHandler on_closed) {
  auto opened =
      std::make_unique<BusSubscription>(OpenKey{}, std::move(handler), std::move(on_closed));
  status = natsConnection_Subscribe(&opened->subscription_, connection, subject, &OnMessage,
                                    opened.get());
  if (status == NATS_OK) {
    status = natsSubscription_SetOnCompleteCB(opened->subscription_, &OnComplete, opened.get());
  }
  if (status == NATS_OK) return opened;
  // Never delivered to: nothing waits for its completion.
  natsSubscription_Destroy(opened->subscription_);
  opened->subscription_ = nullptr;
  opened->complete_ = true;
  return nullptr;
}

BusSubscription::BusSubscription(OpenKey, Handler handler, ClosedHandler on_closed)
    : handler_(std::move(handler)), on_closed_(std::move(on_closed)) {}

BusSubscription::~BusSubscription() {
  // A failed Open leaves this null.
  if (subscription_ == nullptr) return;
  // A closed connection has closed the subscription already; either way the
  // completion comes once the handler has returned for the last time.
  natsSubscription_Unsubscribe(subscription_);
  {
    std::unique_lock lock(mutex_);
    completed_.wait(lock, [this] { return complete_; });
  }
  natsSubscription_Destroy(subscription_);
}

void BusSubscription::OnComplete(void* closure) {
  auto* self = static_cast<BusSubscription*>(closure);
  if (self->on_closed_) self->on_closed_();
  // Notified under the lock: the destructor may free the object as soon as
  // it can take the lock again.
  const std::lock_guard lock(self->mutex_);
  self->complete_ = true;
  self->completed_.notify_all();
}

void BusSubscription::OnMessage(natsConnection*, natsSubscription*, natsMsg* message,
                                void* closure) {
  const auto* self = static_cast<const BusSubscription*>(closure);
  const char* const subject = natsMsg_GetSubject(message);
  const char* const data = natsMsg_GetData(message);
  self->handler_({subject != nullptr ? subject : "",
                  std::string_view(data == nullptr ? "" : data,
                                   static_cast<std::size_t>(natsMsg_GetDataLength(message))),
                  natsMsg_IsNoResponders(message), message});
  DestroyMessage(message);
}

}  // namespace ORVA::ServiceBus::Controller
