/*
 * Sends requests that all share one wildcard subscription, telling their answers apart by the id
 * that ends each reply subject. Open sets the subjects, then the refusal listener, then the
 * subscription; from there nats.c's threads turn messages and refusals into answers for the one
 * handler. The handler can run before Open or Send returns, so a caller registers an id before
 * sending it.
 */
#include "platform/bus/AnswerInbox.h"

#include <cstdint>
#include <optional>
#include <utility>

#include "platform/bus/InboxSubject.h"

namespace ORVA::ServiceBus::Controller {

std::unique_ptr<AnswerInbox> AnswerInbox::Open(std::shared_ptr<BusConnection> connection,
                                               Handler handler) {
  const std::string inbox = connection->NewInbox();
  if (inbox.empty()) return nullptr;
  auto answers = std::make_unique<AnswerInbox>(Key(), std::move(connection), std::move(handler));
  answers->prefix_ = inbox + ".";
  // In NATS "*" stands for exactly one token, so "<inbox>.*" takes "<inbox>.7". Both callbacks
  // rely on these strings, which stay unchanged from here on.
  answers->wildcard_ = answers->prefix_ + "*";
  // Listening before subscribing: the refusal comes after the subscription.
  AnswerInbox* const raw = answers.get();
  answers->listener_ = answers->connection_->ListenForRefusals([raw](const BusRefusal& refusal) {
    // Marked before the handler runs, so that IsOpen is already false when BusConnection::Take
    // asks.
    if (refusal.kind == BusRefusal::Kind::Subscription && refusal.subject == raw->wildcard_) {
      raw->refused_ = true;
    }
    Answer answer;
    answer.refusal = refusal;
    raw->handler_(std::move(answer));
  });
  answers->subscription_ =
      answers->connection_->Subscribe(answers->wildcard_.c_str(), [raw](const BusMessage& message) {
        const std::optional<std::uint64_t> id = RequestIdIn(message.subject);
        if (!id) return;
        Answer answer;
        answer.id = *id;
        answer.no_responder = message.no_responder;
        answer.payload = DString(message.payload.data(), message.payload.size());
        // A header that is absent reads as null.
        answer.part = ZeroConfig::ReadAnswerPart([&message](const char* name) -> const char* {
          const char* value = nullptr;
          return natsMsgHeader_Get(message.native, name, &value) == NATS_OK ? value : nullptr;
        });
        raw->handler_(std::move(answer));
      });
  if (answers->subscription_ != nullptr) return answers;
  answers->listener_.reset();
  return nullptr;
}

AnswerInbox::AnswerInbox(Key, std::shared_ptr<BusConnection> connection, Handler handler)
    : connection_(std::move(connection)), handler_(std::move(handler)) {}

// Rebuilt from the atomic flag and the fixed wildcard, so it needs no lock.
std::optional<BusRefusal> AnswerInbox::Refusal() const {
  if (!refused_) return std::nullopt;
  return BusRefusal{BusRefusal::Kind::Subscription, wildcard_};
}

// A refused subscription ends requests to every subject, a refused publication only those to its
// own.
bool AnswerInbox::Refuses(const BusRefusal& refusal, std::string_view subject) const {
  return refusal.kind == BusRefusal::Kind::Subscription ? refusal.subject == wildcard_
                                                        : refusal.subject == subject;
}

SendStatus AnswerInbox::Send(const char* subject, const DString& payload, const std::string& source,
                             std::uint64_t id) {
  const std::string reply = ReplySubject(id);
  return connection_->PublishRequest(subject, reply.c_str(), payload, source);
}

}  // namespace ORVA::ServiceBus::Controller
