#include "platform/bus/AnswerInbox.h"

#include <chrono>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/bus/InboxSubject.h"
#include "platform/bus/NatsMessage.h"

namespace ORVA::ServiceBus::Controller {

namespace {

// How long the destructor waits for nats.c to let go of the handler; it
// only ever waits for one short call of the handler to return.
constexpr std::chrono::seconds kCompletionWait(10);

}  // namespace

std::unique_ptr<AnswerInbox> AnswerInbox::Open(std::shared_ptr<BusConnection> connection,
                                               Handler handler) {
  const std::string inbox = connection->NewInbox();
  if (inbox.empty()) return nullptr;
  auto answers = std::make_unique<AnswerInbox>(Key(), std::move(connection), std::move(handler));
  answers->prefix_ = inbox + ".";
  answers->wildcard_ = answers->prefix_ + "*";
  // Listening before subscribing: the refusal comes after the subscription.
  AnswerInbox* const raw = answers.get();
  answers->listener_ = answers->connection_->ListenForRefusals([raw](const BusRefusal& refusal) {
    if (refusal.kind == BusRefusal::Kind::Subscription && refusal.subject == raw->wildcard_) {
      raw->refused_ = true;
    }
    Answer answer;
    answer.refusal = refusal;
    raw->handler_(std::move(answer));
  });
  natsStatus status =
      natsConnection_Subscribe(&answers->subscription_, answers->connection_->connection_,
                               answers->wildcard_.c_str(), OnMessage, answers.get());
  if (status == NATS_OK) {
    status = natsSubscription_SetOnCompleteCB(answers->subscription_, OnComplete, answers.get());
  }
  if (status == NATS_OK) return answers;
  answers->listener_.reset();
  // Never to be completed: the destructor must not wait for it.
  natsSubscription_Destroy(answers->subscription_);
  answers->subscription_ = nullptr;
  return nullptr;
}

AnswerInbox::AnswerInbox(Key, std::shared_ptr<BusConnection> connection, Handler handler)
    : connection_(std::move(connection)), handler_(std::move(handler)) {}

AnswerInbox::~AnswerInbox() {
  listener_.reset();
  if (subscription_ == nullptr) return;
  // Fails harmlessly on a subscription that a lost connection has closed
  // already; nats.c reports completion either way, once the handler is done.
  natsSubscription_Unsubscribe(subscription_);
  {
    std::unique_lock lock(mutex_);
    completed_.wait_for(lock, kCompletionWait, [this] { return complete_; });
  }
  natsSubscription_Destroy(subscription_);
}

std::optional<BusRefusal> AnswerInbox::Refusal() const {
  if (!refused_) return std::nullopt;
  return BusRefusal{BusRefusal::Kind::Subscription, wildcard_};
}

bool AnswerInbox::Refuses(const BusRefusal& refusal, std::string_view subject) const {
  return refusal.kind == BusRefusal::Kind::Subscription ? refusal.subject == wildcard_
                                                        : refusal.subject == subject;
}

SendStatus AnswerInbox::Send(const char* subject, const DString& payload, const std::string& source,
                             std::uint64_t id) {
  const std::string reply = ReplySubject(id);
  return connection_->PublishRequest(subject, reply.c_str(), payload, source);
}

void AnswerInbox::OnMessage(natsConnection*, natsSubscription*, natsMsg* message, void* closure) {
  const auto& self = *static_cast<AnswerInbox*>(closure);
  Answer answer;
  const char* const subject = natsMsg_GetSubject(message);
  const std::optional<std::uint64_t> id = RequestIdIn(subject != nullptr ? subject : "");
  answer.id = id.value_or(0);
  answer.no_responder = natsMsg_IsNoResponders(message);
  answer.payload =
      DString(natsMsg_GetData(message), static_cast<std::size_t>(natsMsg_GetDataLength(message)));
  DestroyMessage(message);
  if (id) self.handler_(std::move(answer));
}

void AnswerInbox::OnComplete(void* closure) {
  auto& self = *static_cast<AnswerInbox*>(closure);
  // Notified under the lock: the destructor may free the inbox as soon as
  // it can take the lock again.
  const std::lock_guard lock(self.mutex_);
  self.complete_ = true;
  self.completed_.notify_all();
}

}  // namespace ORVA::ServiceBus::Controller
