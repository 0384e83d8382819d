/*
 * Plays the answering side of a subject: it subscribes, records each message and publishes what
 * the handler returns for it. nats.c calls OnMessage on a thread of its own, while the test reads
 * the record through Received and WaitForMessages; mutex_ guards the record and changed_ signals
 * its growth. On destruction the same condition variable waits for OnComplete, so that the
 * callbacks are done with the object before it goes.
 */
#include "support/Responder.h"

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace zeroconfig::testing {

namespace {

constexpr std::chrono::seconds kCompletionWait(10);

void Check(natsStatus status, const char* what) {
  if (status != NATS_OK) {
    throw std::runtime_error(std::string("responder: ") + what + ": " + natsStatus_GetText(status));
  }
}

// Copies everything out, so that the message can be destroyed before the handler runs. The payload
// is taken by its length and may contain zero bytes.
ReceivedMessage Record(natsMsg* message) {
  ReceivedMessage received;
  received.subject = natsMsg_GetSubject(message);
  const char* reply = natsMsg_GetReply(message);
  if (reply != nullptr) received.reply = reply;
  received.payload.assign(natsMsg_GetData(message),
                          static_cast<std::size_t>(natsMsg_GetDataLength(message)));
  const char** keys = nullptr;
  int count = 0;
  if (natsMsgHeader_Keys(message, &keys, &count) == NATS_OK) {
    for (int i = 0; i < count; ++i) {
      const char** values = nullptr;
      int value_count = 0;
      if (natsMsgHeader_Values(message, keys[i], &values, &value_count) != NATS_OK) continue;
      // A header with two values becomes two entries of the same name, in order.
      for (int j = 0; j < value_count; ++j) received.headers.emplace_back(keys[i], values[j]);
      // nats.c allocates just the array for the caller; the strings in it belong to the message.
      std::free(values);
    }
    std::free(keys);
  }
  return received;
}

}  // namespace

// Compares names exactly, case included, and gives the first value of a repeated header.
std::optional<std::string> ReceivedMessage::Header(const std::string& key) const {
  for (const auto& [name, value] : headers) {
    if (name == key) return value;
  }
  return std::nullopt;
}

Responder::Handler Responder::Answer(std::string bytes) {
  return [bytes = std::move(bytes)](const ReceivedMessage&) { return bytes; };
}

// No value means that nothing is published, whereas Answer with an empty text still sends an empty
// reply.
Responder::Handler Responder::Silent() {
  return [](const ReceivedMessage&) { return std::optional<std::string>(); };
}

// Wraps the single answer as a list of at most one reply. Its subject stays empty, so OnMessage
// sends it to the reply subject of the request.
Responder::Responder(const std::string& url, const std::string& subject, Handler handler,
                     const std::string& queue_group)
    : Responder(url, subject,
                RepliesHandler([handler = std::move(handler)](const ReceivedMessage& received) {
                  std::vector<Reply> replies;
                  if (std::optional<std::string> answer = handler(received)) {
                    replies.push_back({std::move(*answer), {}, {}});
                  }
                  return replies;
                }),
                queue_group) {}

// The handler is stored before subscribing, because messages can arrive while the constructor is
// still running.
Responder::Responder(const std::string& url, const std::string& subject, RepliesHandler handler,
                     const std::string& queue_group)
    : handler_(std::move(handler)) {
  natsOptions* options = nullptr;
  Check(natsOptions_Create(&options), "options");
  natsStatus status = natsOptions_SetURL(options, url.c_str());
  if (status == NATS_OK) status = natsOptions_SetName(options, "test-responder");
  // Sends each reply at once instead of leaving it to the connection's periodic flush.
  if (status == NATS_OK) status = natsOptions_SetSendAsap(options, true);
  if (status == NATS_OK) status = natsOptions_SetAllowReconnect(options, false);
  if (status == NATS_OK) status = natsConnection_Connect(&connection_, options);
  // The connection keeps its own copy of the options, so they are freed whether or not it came up,
  // and before Check may throw.
  natsOptions_Destroy(options);
  Check(status, "connect");
  // In a queue group each message goes to one member; a plain subscription gets them all.
  status =
      queue_group.empty()
          ? natsConnection_Subscribe(&subscription_, connection_, subject.c_str(), OnMessage, this)
          : natsConnection_QueueSubscribe(&subscription_, connection_, subject.c_str(),
                                          queue_group.c_str(), OnMessage, this);
  if (status == NATS_OK) status = natsSubscription_SetOnCompleteCB(subscription_, OnComplete, this);
  // The flush returns after the server has handled the subscription, so a request sent once the
  // constructor is done finds the responder.
  if (status == NATS_OK) status = natsConnection_Flush(connection_);
  if (status != NATS_OK) {
    // A constructor that throws gets no destructor call, so both handles are released here.
    natsSubscription_Destroy(subscription_);
    natsConnection_Destroy(connection_);
    Check(status, "subscribe");
  }
}

Responder::~Responder() {
  // Fails harmlessly when a stopped server has closed the subscription already;
  // either way nats.c reports completion once the handler has returned.
  natsSubscription_Unsubscribe(subscription_);
  {
    std::unique_lock lock(mutex_);
    // The flag covers a completion signalled before this wait began, which the condition variable
    // alone would miss.
    changed_.wait_for(lock, kCompletionWait, [this] { return complete_; });
  }
  natsSubscription_Destroy(subscription_);
  natsConnection_Destroy(connection_);
}

void Responder::OnMessage(natsConnection* connection, natsSubscription*, natsMsg* message,
                          void* closure) {
  auto& self = *static_cast<Responder*>(closure);
  ReceivedMessage received = Record(message);
  natsMsg_Destroy(message);
  {
    const std::lock_guard lock(self.mutex_);
    // Recorded before the handler runs, so WaitForMessages can return while the reply is still
    // being made, or when there will be none.
    self.received_.push_back(received);
    self.changed_.notify_all();
  }

  // The handler runs without the lock, so it may take its time or call Received without a
  // deadlock.
  for (const Reply& answer : self.handler_(received)) {
    const std::string& to = answer.subject.empty() ? received.reply : answer.subject;
    // A message without a reply subject can be answered only by a reply that names its own; others
    // are dropped.
    if (to.empty()) continue;
    natsMsg* message_out = nullptr;
    if (natsMsg_Create(&message_out, to.c_str(), nullptr, answer.payload.data(),
                       static_cast<int>(answer.payload.size())) != NATS_OK) {
      continue;
    }
    for (const auto& [name, value] : answer.headers) {
      natsMsgHeader_Add(message_out, name.c_str(), value.c_str());
    }
    natsConnection_PublishMsg(connection, message_out);
    natsMsg_Destroy(message_out);
  }
}

void Responder::OnComplete(void* closure) {
  auto& self = *static_cast<Responder*>(closure);
  // Notified under the lock: the destructor may free the responder as soon
  // as it can take the lock again.
  const std::lock_guard lock(self.mutex_);
  self.complete_ = true;
  self.changed_.notify_all();
}

std::vector<ReceivedMessage> Responder::Received() const {
  const std::lock_guard lock(mutex_);
  return received_;
}

// Counts all messages since construction, not since the last call: after two have come, waiting
// for one more takes a `count` of 3. Returns at once when enough are there already.
bool Responder::WaitForMessages(std::size_t count, int timeout_ms) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return received_.size() >= count; });
}

}  // namespace zeroconfig::testing
