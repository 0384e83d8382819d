#include "ServiceConnection.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "Text.h"
#include "platform/bus/BusEndpoint.h"
#include "platform/bus/BusSocket.h"
#include "platform/bus/BusTls.h"
#include "protocol/AnswerParts.h"
#include "protocol/BusProtocol.h"
#include "protocol/InboxSubject.h"

namespace zeroconfig::service {
namespace {

using ORVA::ServiceBus::Controller::EndpointSecurity;
using ORVA::ServiceBus::Controller::SecurityOf;
using ORVA::ZeroConfig::IsInboxSubject;
using ORVA::ZeroConfig::kHostHeader;
using ORVA::ZeroConfig::kSourceHeader;
// How long a drain may take before the connection closes anyway.
constexpr std::int64_t kDrainTimeoutMs = 10000;

// Throws the error of a failed nats.c call: what was tried and nats.c's
// reason. nats.c's detailed error text is left out, as it may quote a URL.
void Check(std::string_view what, natsStatus status) {
  if (status != NATS_OK) {
    throw BusError(std::string(what) + ": " + natsStatus_GetText(status));
  }
}

// The milliseconds left until `deadline`, at least one: nats.c takes no
// time-out of zero.
std::int64_t MillisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return std::max<std::int64_t>(left.count(), 1);
}

// Publishes `answer` to `subject` in parts that fit in messages of
// `max_payload` bytes; the first failure, or NATS_OK.
natsStatus PublishInParts(natsConnection* connection, const char* subject, std::string_view answer,
                          std::int64_t max_payload) {
  const std::vector<ORVA::ZeroConfig::AnswerSlice> slices =
      ORVA::ZeroConfig::SliceAnswer(answer.size(), max_payload);
  if (slices.empty()) return NATS_MAX_PAYLOAD;
  for (const ORVA::ZeroConfig::AnswerSlice& slice : slices) {
    natsMsg* raw = nullptr;
    natsStatus status = natsMsg_Create(&raw, subject, nullptr, answer.data() + slice.offset,
                                       static_cast<int>(slice.size));
    const std::unique_ptr<natsMsg, decltype(&natsMsg_Destroy)> part(raw, &natsMsg_Destroy);
    for (const auto& [name, value] : ORVA::ZeroConfig::PartHeaders(slice, answer.size())) {
      if (status == NATS_OK) status = natsMsgHeader_Set(part.get(), name, value.c_str());
    }
    if (status == NATS_OK) status = natsConnection_PublishMsg(connection, part.get());
    if (status != NATS_OK) return status;
  }
  return NATS_OK;
}

// The delivery threads shared by every subscription of the process.
constexpr int kDeliveryThreads = 1;

}  // namespace

BusLibrary::BusLibrary() {
  // nats.c's locks block at once rather than spin first: the write lanes
  // contend for the registry connection's lock, and under load the spinning
  // cost a fifth of the service's CPU per write.
  Check("cannot open the bus library", nats_Open(0));
  Check("cannot set up the bus library", nats_SetMessageDeliveryPoolSize(kDeliveryThreads));
}

// The name comes from the message, so it goes through LogField before it reaches a log line.
std::string SenderOf(const BusMessage& message) {
  return message.source.empty() ? "an unnamed sender" : LogField(message.source);
}

std::string RedactUrl(std::string_view url) {
  return ORVA::ServiceBus::Controller::RedactEndpoints(url);
}

// The endpoint whose handler runs on this thread, if any: what it publishes
// is its answer. nats.c runs each handler to its end on one thread.
thread_local EndpointStats* current_endpoint = nullptr;
// Whether that handler handed its request on, to be counted once answered.
thread_local bool current_handed_on = false;

HandedOnRequest::HandedOnRequest(const BusMessage& message)
    : reply_(message.reply),
      payload_(message.payload),
      source_(message.source),
      host_(message.host),
      endpoint_(message.endpoint),
      received_(message.received),
      takes_parts_(message.takes_parts) {
  if (endpoint_ != nullptr && endpoint_ == current_endpoint) current_handed_on = true;
}

HandedOnRequest::HandedOnRequest(HandedOnRequest&& other) noexcept
    : reply_(std::move(other.reply_)),
      payload_(std::move(other.payload_)),
      source_(std::move(other.source_)),
      host_(std::move(other.host_)),
      endpoint_(std::exchange(other.endpoint_, nullptr)),
      received_(other.received_),
      takes_parts_(other.takes_parts_) {}

HandedOnRequest::~HandedOnRequest() {
  if (endpoint_ == nullptr) return;
  if (endpoint_ == current_endpoint) {
    current_handed_on = false;
    return;
  }
  endpoint_->RecordRequest(std::chrono::steady_clock::now() - received_);
}

// A subscription, the handler its messages go to, and for an endpoint its
// statistics.
struct ServiceConnection::Subscription {
  // This object is the closure nats.c passes to OnMessage, so it must stay at its address while
  // messages can arrive.
  Handler handler;
  // Null for a plain subscription; OnMessage and Endpoints tell the two sorts apart by this.
  std::unique_ptr<EndpointStats> stats;
  natsSubscription* subscription = nullptr;
};

ServiceConnection::ServiceConnection(const std::vector<std::string>& urls, const char* name,
                                     const Log& log, std::function<void()> on_closed,
                                     const char* inbox_prefix)
    : log_(log), on_closed_(std::move(on_closed)) {
  // nats.c secures a connection, not a server of its list: a list either
  // requires TLS of every server it names, or of none.
  const EndpointSecurity security = SecurityOf(urls);
  if (security == EndpointSecurity::Unknown) {
    throw BusError("invalid bus URL: the list must be all tls:// or all nats:// endpoints");
  }
  std::vector<const char*> servers;
  for (const std::string& url : urls) servers.push_back(url.c_str());
  // nats.c copies the options into the connection, so they are the constructor's own.
  natsOptions* options = nullptr;
  Check("cannot set up the bus connection", natsOptions_Create(&options));
  const std::unique_ptr<natsOptions, decltype(&natsOptions_Destroy)> owned(options,
                                                                           &natsOptions_Destroy);
  Check("invalid bus URL",
        natsOptions_SetServers(options, servers.data(), static_cast<int>(servers.size())));
  Check("cannot set up the bus connection", natsOptions_SetNoRandomize(options, true));
  Check("cannot set up the bus connection", natsOptions_SetName(options, name));
  Check("cannot set up the bus connection", natsOptions_SetSendAsap(options, true));
  Check("cannot set up the bus connection", natsOptions_UseGlobalMessageDelivery(options, true));
  if (inbox_prefix != nullptr) {
    Check("cannot set up the bus connection",
          natsOptions_SetCustomInboxPrefix(options, inbox_prefix));
  }
  // Each server's certificate must name the host of its own URL.
  if (security == EndpointSecurity::Tls) {
    Check("cannot set up TLS for the bus",
          ORVA::ServiceBus::Controller::RequireTls(options, nullptr));
  }
  Check("cannot set up the bus connection", natsOptions_SetMaxReconnect(options, -1));
  Check("cannot set up the bus connection",
        natsOptions_SetDisconnectedCB(options, &ServiceConnection::OnDisconnected, this));
  Check("cannot set up the bus connection",
        natsOptions_SetReconnectedCB(options, &ServiceConnection::OnReconnected, this));
  Check("cannot set up the bus connection",
        natsOptions_SetClosedCB(options, &ServiceConnection::OnClosed, this));
  Check("cannot set up the bus connection",
        natsOptions_SetErrorHandler(options, &ServiceConnection::OnError, this));
  Check("cannot connect to the bus", natsConnection_Connect(&connection_, options));
  ORVA::ServiceBus::Controller::MarkCloseOnExec(connection_);
}

ServiceConnection::~ServiceConnection() {
  closing_ = true;
  natsConnection_Close(connection_);
  // The close leaves each subscription to the delivery thread, which frees
  // its last messages through nats.c's collector thread; nats_CloseAndWait
  // stops that thread without waiting for the delivery thread, so what the
  // delivery thread frees after that would be lost. The connection's events
  // are told on another thread of nats.c, the closing last, and each reads
  // this object.
  {
    std::unique_lock lock(done_mutex_);
    done_changed_.wait_for(lock, std::chrono::milliseconds(kDrainTimeoutMs),
                           [this] { return done_ == subscriptions_.size() && closed_told_; });
  }
  for (const auto& subscription : subscriptions_) {
    natsSubscription_Destroy(subscription->subscription);
  }
  natsConnection_Destroy(connection_);
}

void ServiceConnection::QueueSubscribe(const char* subject, const char* queue_group,
                                       Handler handler, const char* endpoint_name) {
  auto subscription = std::make_unique<Subscription>();
  subscription->handler = std::move(handler);
  subscription->stats = std::make_unique<EndpointStats>(
      endpoint_name != nullptr ? endpoint_name : subject, subject, queue_group);
  Check(
      std::string("cannot subscribe to ") + subject,
      natsConnection_QueueSubscribe(&subscription->subscription, connection_, subject, queue_group,
                                    &ServiceConnection::OnMessage, subscription.get()));
  Keep(std::move(subscription));
}

void ServiceConnection::Subscribe(const char* subject, Handler handler) {
  auto subscription = std::make_unique<Subscription>();
  subscription->handler = std::move(handler);
  Check(std::string("cannot subscribe to ") + subject,
        natsConnection_Subscribe(&subscription->subscription, connection_, subject,
                                 &ServiceConnection::OnMessage, subscription.get()));
  Keep(std::move(subscription));
}

void ServiceConnection::Keep(std::unique_ptr<Subscription> subscription) {
  if (const natsStatus status = natsSubscription_SetOnCompleteCB(
          subscription->subscription, &ServiceConnection::OnSubscriptionDone, this);
      status != NATS_OK) {
    natsSubscription_Destroy(subscription->subscription);
    Check("cannot subscribe", status);
  }
  const std::lock_guard lock(subscriptions_mutex_);
  subscriptions_.push_back(std::move(subscription));
}

std::vector<const EndpointStats*> ServiceConnection::Endpoints() const {
  // The lock covers only the copying. The pointers stay good when the list grows later, because
  // each one refers to a separate heap object.
  std::vector<const EndpointStats*> endpoints;
  const std::lock_guard lock(subscriptions_mutex_);
  for (const auto& subscription : subscriptions_) {
    if (subscription->stats != nullptr) endpoints.push_back(subscription->stats.get());
  }
  return endpoints;
}

bool ServiceConnection::IsConnected() const {
  return natsConnection_Status(connection_) == NATS_CONN_STATUS_CONNECTED;
}

void ServiceConnection::Reply(const BusMessage& request, std::string_view answer) const {
  if (request.reply.empty()) return;
  if (!IsInboxSubject(request.reply)) {
    log_.Warning("not answering " + SenderOf(request) + ": its reply subject \"" +
                 LogField(request.reply) + "\" is not an inbox (_INBOX.<token>...)");
    request.Failed("the reply subject is not an inbox");
    return;
  }
  const std::string subject(request.reply);
  const std::int64_t max_payload = MaxPayload();
  const bool in_parts = request.takes_parts && max_payload > 0 &&
                        answer.size() > static_cast<std::uint64_t>(max_payload);
  if (const natsStatus status =
          in_parts ? PublishInParts(connection_, subject.c_str(), answer, max_payload)
                   : natsConnection_Publish(connection_, subject.c_str(), answer.data(),
                                            static_cast<int>(answer.size()));
      status != NATS_OK) {
    log_.Warning("cannot answer " + SenderOf(request) + ": " + natsStatus_GetText(status));
    request.Failed(natsStatus_GetText(status));
    return;
  }
  // A request answered off its handler's thread names its endpoint itself.
  EndpointStats* const endpoint = current_endpoint != nullptr ? current_endpoint : request.endpoint;
  if (endpoint != nullptr) endpoint->RecordAnswer(answer.size());
}

bool ServiceConnection::PublishToWatchers(std::string_view subject,
                                          std::string_view payload) const {
  constexpr std::string_view kWatchers = ORVA::ZeroConfig::kWatchPrefix;
  if (subject.substr(0, kWatchers.size()) != kWatchers) return false;
  const std::string text(subject);
  return natsConnection_Publish(connection_, text.c_str(), payload.data(),
                                static_cast<int>(payload.size())) == NATS_OK;
}

void ServiceConnection::Flush() {
  // Waits for the server's reply to a ping, so what was published earlier on this connection has
  // been processed by the server when this returns.
  Check("cannot reach the bus", natsConnection_FlushTimeout(connection_, kDrainTimeoutMs));
}

void ServiceConnection::Drain(const std::function<void(Deadline)>& before_close) {
  closing_ = true;
  // One deadline for all the waits below, so many subscriptions don't multiply the time-out. If
  // the first wait takes 3 s, about 7000 ms remain for everything after it.
  const Deadline deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kDrainTimeoutMs);
  std::vector<natsSubscription*> draining;
  {
    // The handles are copied so that the lock is free during the waits. A handler that calls
    // Endpoints would otherwise block on it while the drain waits for that handler.
    const std::lock_guard lock(subscriptions_mutex_);
    for (const auto& subscription : subscriptions_) {
      draining.push_back(subscription->subscription);
    }
  }
  // Each subscription's drain ends once the server has dropped it and its
  // handler has taken every message delivered before.
  bool drained = IsConnected();
  for (natsSubscription* subscription : draining) {
    // All drains are started before any is waited for, so they run side by side. After a first
    // failure the && starts no more, and the connection is closed without waiting.
    drained = drained && natsSubscription_DrainTimeout(subscription, kDrainTimeoutMs) == NATS_OK;
  }
  if (drained) {
    for (natsSubscription* subscription : draining) {
      natsSubscription_WaitForDrainCompletion(subscription, MillisecondsUntil(deadline));
    }
    // The connection is still open here, so the callback can publish last messages, and the flush
    // below pushes them out before the close. The results of the waits are not checked: after a
    // time-out the callback still runs, possibly beside a handler that hasn't finished.
    if (before_close) before_close(deadline);
    natsConnection_FlushTimeout(connection_, MillisecondsUntil(deadline));
  }
  natsConnection_Close(connection_);
}

std::string ServiceConnection::ConnectedUrl() const {
  char url[512] = {};
  // Empty when nats.c can't give a URL, as while disconnected or when it doesn't fit the buffer.
  if (natsConnection_GetConnectedUrl(connection_, url, sizeof url) != NATS_OK) return "";
  return RedactUrl(url);
}

std::int64_t ServiceConnection::MaxPayload() const {
  return natsConnection_GetMaxPayload(connection_);
}

void ServiceConnection::OnMessage(natsConnection*, natsSubscription*, natsMsg* message,
                                  void* closure) {
  const std::unique_ptr<natsMsg, decltype(&natsMsg_Destroy)> owned(message, &natsMsg_Destroy);
  BusMessage view;
  const char* reply = natsMsg_GetReply(message);
  view.reply = reply != nullptr ? reply : "";
  const char* data = natsMsg_GetData(message);
  if (data != nullptr) {
    view.payload = std::string_view(data, static_cast<std::size_t>(natsMsg_GetDataLength(message)));
  }
  const char* source = nullptr;
  if (natsMsgHeader_Get(message, kSourceHeader, &source) == NATS_OK && source != nullptr) {
    view.source = source;
  }
  const char* host = nullptr;
  if (natsMsgHeader_Get(message, kHostHeader, &host) == NATS_OK && host != nullptr) {
    view.host = host;
  }
  const char* parts = nullptr;
  view.takes_parts =
      natsMsgHeader_Get(message, ORVA::ZeroConfig::kAnswerInPartsHeader, &parts) == NATS_OK;
  auto* const subscription = static_cast<Subscription*>(closure);
  EndpointStats* const endpoint = subscription->stats.get();
  if (endpoint == nullptr) {
    subscription->handler(view);
    return;
  }
  view.endpoint = endpoint;
  view.received = std::chrono::steady_clock::now();
  current_endpoint = endpoint;
  current_handed_on = false;
  subscription->handler(view);
  current_endpoint = nullptr;
  // A request handed on counts once it is answered.
  if (!current_handed_on) endpoint->RecordRequest(std::chrono::steady_clock::now() - view.received);
}

void ServiceConnection::OnDisconnected(natsConnection*, void* closure) {
  const auto* self = static_cast<ServiceConnection*>(closure);
  if (!self->closing_) self->log_.Warning("lost the bus; reconnecting");
}

void ServiceConnection::OnReconnected(natsConnection* connection, void* closure) {
  // A reconnect opens a new socket, which needs the mark again.
  ORVA::ServiceBus::Controller::MarkCloseOnExec(connection);
  auto* const self = static_cast<ServiceConnection*>(closure);
  // Relaxed is enough for a plain count, as no other data is ordered by it.
  self->reconnects_.fetch_add(1, std::memory_order_relaxed);
  self->log_.Event("reconnected to " + tools::Printable(self->ConnectedUrl()));
}

void ServiceConnection::OnClosed(natsConnection*, void* closure) {
  auto* const self = static_cast<ServiceConnection*>(closure);
  self->on_closed_();
  const std::lock_guard lock(self->done_mutex_);
  self->closed_told_ = true;
  self->done_changed_.notify_all();
}

void ServiceConnection::OnSubscriptionDone(void* closure) {
  auto* const self = static_cast<ServiceConnection*>(closure);
  const std::lock_guard lock(self->done_mutex_);
  ++self->done_;
  self->done_changed_.notify_all();
}

// nats.c reports errors here that no call can return, such as a slow consumer; they are logged and
// the connection is left as it is.
void ServiceConnection::OnError(natsConnection*, natsSubscription*, natsStatus status,
                                void* closure) {
  static_cast<ServiceConnection*>(closure)->log_.Warning(std::string("bus error: ") +
                                                         natsStatus_GetText(status));
}

}  // namespace zeroconfig::service
