#include "platform/bus/BusConnection.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/ForkAware.h"
#include "platform/NoDestructor.h"
#include "platform/bus/AnswerInbox.h"
#include "platform/bus/BusNames.h"
#include "platform/bus/Dialer.h"
#include "platform/bus/HostName.h"
#include "platform/bus/InboxSubject.h"
#include "platform/bus/NatsMessage.h"
#include "servicebus/Client.h"

namespace ORVA::ServiceBus::Controller {

namespace {

// Whole milliseconds left until `deadline`; 0 or less when it has passed.
std::int64_t MillisecondsLeft(BusConnection::Deadline deadline) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                               std::chrono::steady_clock::now())
      .count();
}

// The refusal boards of the open connections, by nats.c connection, for
// nats.c's error handler, which knows the connection only. nats.c keeps a
// connection's memory while a callback for it is pending, so an address is
// never another connection's while its news is on the way.
class OpenConnections final : public Utility::ForkAware {
 public:
  OpenConnections() { Utility::KeepThroughForks(*this); }

  static OpenConnections& Instance() {
    // Never destroyed: nats.c's thread may report a refusal during exit.
    static Utility::NoDestructor<OpenConnections> connections;
    return *connections;
  }

  void Add(natsConnection* connection, std::shared_ptr<RefusalBoard> board) {
    const std::lock_guard lock(mutex_);
    boards_[connection] = std::move(board);
  }
  void Remove(natsConnection* connection) {
    const std::lock_guard lock(mutex_);
    boards_.erase(connection);
  }
  std::shared_ptr<RefusalBoard> BoardOf(natsConnection* connection) {
    const std::lock_guard lock(mutex_);
    const auto found = boards_.find(connection);
    return found != boards_.end() ? found->second : nullptr;
  }

 private:
  void BeforeFork() override { mutex_.lock(); }
  void AfterForkInParent() override { mutex_.unlock(); }
  void AfterForkInChild() override { mutex_.unlock(); }

  std::mutex mutex_;
  std::unordered_map<natsConnection*, std::shared_ptr<RefusalBoard>> boards_;
};

// nats.c's error handler: a permissions violation goes to the listeners of
// the connection it was sent to; nats.c's thread-local error holds its text.
void OnBusError(natsConnection* connection, natsSubscription*, natsStatus error, void*) {
  if (error != NATS_NOT_PERMITTED) return;
  const std::optional<BusRefusal> refusal = RefusalIn(nats_GetLastError(nullptr));
  if (!refusal) return;
  if (const auto board = OpenConnections::Instance().BoardOf(connection)) board->Tell(*refusal);
}

SendStatus ExchangeOutcome(natsStatus status) {
  switch (status) {
    case NATS_OK:
      return SendStatus::Sent;
    case NATS_TIMEOUT:
      return SendStatus::TimedOut;
    case NATS_NO_RESPONDERS:
      return SendStatus::NoResponder;
    default:
      return SendStatus::Failed;
  }
}

// This machine's host name for a header; empty when the system gives none,
// or one that is not plain printable text, which no header may carry.
std::string HeaderHostName() {
  const std::string host = HostName();
  const bool plain =
      std::all_of(host.begin(), host.end(), [](char c) { return c >= 0x21 && c <= 0x7e; });
  return plain ? host : "";
}

// `text` with what nats.c could not write into its handshake unescaped (a
// character that is not printable ASCII, a quotation mark, a backslash)
// shown as '?'.
std::string PlainText(std::string text) {
  std::replace_if(
      text.begin(), text.end(),
      [](char c) { return c < 0x20 || c > 0x7e || c == '"' || c == '\\'; }, '?');
  return text;
}

// The connection's name on the bus: the one the settings give, else the
// identity, then the process's name (the program's, unless
// Client::gProgramName gives one) and id.
std::string ConnectionName(const ConnectionSettings& settings) {
  if (!settings.name.empty()) return PlainText(settings.name);
  const char* const program =
      Client::gProgramName != nullptr ? Client::gProgramName : program_invocation_short_name;
  return settings.source_id + " " + PlainText(program) + "[" + std::to_string(getpid()) + "]";
}

constexpr std::int64_t kPingIntervalMs = 2000;

using Clock = std::chrono::steady_clock;
// How often a request awaiting its answer looks whether the connection stands.
constexpr auto kLostConnectionCheck = std::chrono::milliseconds(20);
constexpr int kMaxPingsOut = 2;

// The options of the bus client's own on top of the dialer's. nats.c sends
// the name unescaped in its handshake, which is why a client admits only
// plain identities.
natsStatus ConfigureOptions(natsOptions* options, const ConnectionSettings& settings) {
  natsStatus status = natsOptions_SetSendAsap(options, true);
  if (status == NATS_OK) status = BusConnection::HearRefusals(options);
  // Every subscription of the connection, the inbox of the requests
  // included, is delivered by nats.c's shared delivery thread. A forked
  // child has none of the threads of that pool, which nats.c believes it
  // has: there each subscription gets a delivery thread of its own.
  if (status == NATS_OK && !Utility::InForkedChild()) {
    status = natsOptions_UseGlobalMessageDelivery(options, true);
  }
  // The connection lives as long as the process, so a network that fails
  // without closing it must be noticed: a ping every 2 s, and the connection
  // is given up when two go unanswered. The next send then dials anew.
  if (status == NATS_OK) status = natsOptions_SetPingInterval(options, kPingIntervalMs);
  if (status == NATS_OK) status = natsOptions_SetMaxPingsOut(options, kMaxPingsOut);
  if (status == NATS_OK && !(settings.source_id.empty() && settings.name.empty())) {
    status = natsOptions_SetName(options, ConnectionName(settings).c_str());
  }
  return status;
}

}  // namespace

std::unique_ptr<BusConnection> BusConnection::Open(const ConnectionSettings& settings,
                                                   Deadline deadline, SendStatus& failure) {
  // A prefix whose answers the service never sends is refused before
  // anything is dialled.
  if (!IsAnsweredInboxPrefix(settings.inbox_prefix)) {
    failure = SendStatus::InvalidEndpoint;
    return nullptr;
  }
  const Dialer dialer(
      [settings](natsOptions* options) { return ConfigureOptions(options, settings); });
  natsConnection* const connection = dialer.Dial(settings.endpoints, deadline, failure);
  if (connection == nullptr) return nullptr;
  return std::make_unique<BusConnection>(connection, settings.source_id, settings.inbox_prefix);
}

natsStatus BusConnection::HearRefusals(natsOptions* options) {
  return natsOptions_SetErrorHandler(options, &OnBusError, nullptr);
}

BusConnection::BusConnection(natsConnection* connection, std::string source_id,
                             std::string inbox_prefix)
    : connection_(connection),
      source_id_(std::move(source_id)),
      host_name_(HeaderHostName()),
      inbox_prefix_(std::move(inbox_prefix)),
      refusals_(std::make_shared<RefusalBoard>()) {
  OpenConnections::Instance().Add(connection_, refusals_);
}

BusConnection::~BusConnection() {
  OpenConnections::Instance().Remove(connection_);
  requests_.reset();
  natsConnection_Destroy(connection_);
}

bool BusConnection::IsOpen() const {
  return natsConnection_Status(connection_) == NATS_CONN_STATUS_CONNECTED;
}

BusConnection::Message BusConnection::Compose(const char* subject, const DString& payload,
                                              const std::string& source, natsStatus& status,
                                              const char* reply, bool in_parts) const {
  natsMsg* raw = nullptr;
  status = natsMsg_Create(&raw, subject, reply, payload.data(), payload.GetLength());
  Message message(raw);
  if (status == NATS_OK && !source.empty()) {
    status = natsMsgHeader_Set(message.get(), kSourceHeader, source.c_str());
  }
  if (status == NATS_OK && !host_name_.empty()) {
    status = natsMsgHeader_Set(message.get(), kHostHeader, host_name_.c_str());
  }
  if (status == NATS_OK && in_parts) {
    status = natsMsgHeader_Set(message.get(), ZeroConfig::kAnswerInPartsHeader, "true");
  }
  return message;
}

SendOutcome BusConnection::Enter(std::unique_lock<std::mutex>& lock,
                                 const std::shared_ptr<Pending>& pending, const DString& payload,
                                 std::uint64_t& id) {
  // The last hold of an inbox is let go without the lock, which the inbox's
  // handler takes.
  std::shared_ptr<AnswerInbox> inbox;
  std::shared_ptr<AnswerInbox> spare;
  if (requests_ == nullptr || requests_refused_) {
    inbox = std::move(requests_);
    requests_refused_ = false;
    lock.unlock();
    inbox.reset();
    // The inbox keeps no hold on the connection, which owns it.
    std::shared_ptr<AnswerInbox> opened =
        AnswerInbox::Open(std::shared_ptr<BusConnection>(std::shared_ptr<void>(), this),
                          [this](const AnswerInbox::Answer& answer) { Take(answer); });
    if (opened == nullptr) {
      lock.lock();
      return {SendStatus::Failed, {}};
    }
    lock.lock();
    // Another request may have opened one meanwhile; this one then goes.
    if (requests_ == nullptr) {
      requests_ = std::move(opened);
    } else {
      spare = std::move(opened);
    }
  }
  inbox = requests_;
  // The refusal of an inbox opened just now may have come before any
  // request awaited an answer in it.
  if (const std::optional<BusRefusal> refusal = inbox->Refusal()) {
    requests_refused_ = true;
    lock.unlock();
    spare.reset();
    inbox.reset();
    lock.lock();
    return {SendStatus::NotPermitted, refusal->Describe()};
  }
  id = ++last_request_;
  pending_.emplace(id, pending);
  lock.unlock();
  const SendStatus sent = inbox->Send(pending->subject.c_str(), payload, source_id_, id);
  spare.reset();
  inbox.reset();
  lock.lock();
  // On its way, or ended already by a refusal.
  if (sent == SendStatus::Sent || pending->done) return {SendStatus::NotSent, {}};
  pending_.erase(id);
  return {sent, {}};
}

SendOutcome BusConnection::Request(const char* subject, const DString& payload, DString& reply,
                                   Deadline deadline) {
  if (MillisecondsLeft(deadline) <= 0) return {SendStatus::TimedOut, {}};
  const auto pending = std::make_shared<Pending>();
  pending->subject = subject;
  std::uint64_t id = 0;
  std::unique_lock lock(requests_mutex_);
  const SendOutcome failure = Enter(lock, pending, payload, id);
  if (failure.status != SendStatus::NotSent) return failure;
  // A connection lost meanwhile ends the wait; nats.c says so to nobody in
  // particular, so it is looked at every few milliseconds.
  while (!pending->done && Clock::now() < deadline && IsOpen()) {
    pending->finished.wait_until(lock, std::min(deadline, Clock::now() + kLostConnectionCheck),
                                 [&pending] { return pending->done; });
  }
  pending_.erase(id);
  if (!pending->done) return {IsOpen() ? SendStatus::TimedOut : SendStatus::Failed, {}};
  if (pending->outcome.status == SendStatus::Sent) reply = std::move(pending->answer);
  return pending->outcome;
}

std::uint64_t BusConnection::Send(const char* subject, const DString& payload, Completion done) {
  const auto pending = std::make_shared<Pending>();
  pending->subject = subject;
  pending->completion = std::move(done);
  std::uint64_t id = 0;
  std::unique_lock lock(requests_mutex_);
  const SendOutcome failure = Enter(lock, pending, payload, id);
  return failure.status == SendStatus::NotSent ? id : 0;
}

void BusConnection::Abandon(std::uint64_t id) {
  const std::lock_guard lock(requests_mutex_);
  pending_.erase(id);
}

bool BusConnection::RequestsRefusedBy(const BusRefusal& refusal) {
  const std::lock_guard lock(requests_mutex_);
  return refusal.kind == BusRefusal::Kind::Subscription && requests_ != nullptr &&
         requests_->Refuses(refusal, {});
}

void BusConnection::Take(const InboxAnswer& answer) {
  // Completions run once the lock is let go, so that they may send.
  std::vector<std::shared_ptr<Pending>> completed;
  {
    const std::lock_guard lock(requests_mutex_);
    const auto finish = [this, &completed](std::uint64_t id,
                                           const std::shared_ptr<Pending>& pending,
                                           SendOutcome outcome) {
      pending->done = true;
      pending->outcome = std::move(outcome);
      if (pending->completion) {
        completed.push_back(pending);
        pending_.erase(id);
      } else {
        pending->finished.notify_one();
      }
    };
    if (answer.refusal) {
      const BusRefusal& refusal = *answer.refusal;
      if (requests_ == nullptr) return;
      if (refusal.kind == BusRefusal::Kind::Subscription && !requests_->IsOpen()) {
        requests_refused_ = true;  // the next request subscribes anew
      }
      std::vector<std::pair<std::uint64_t, std::shared_ptr<Pending>>> refused;
      for (const auto& [id, pending] : pending_) {
        if (!pending->done && requests_->Refuses(refusal, pending->subject)) {
          refused.emplace_back(id, pending);
        }
      }
      for (const auto& [id, pending] : refused) {
        finish(id, pending, {SendStatus::NotPermitted, refusal.Describe()});
      }
    } else {
      const auto found = pending_.find(answer.id);
      if (found == pending_.end() || found->second->done) return;  // ended already
      const std::shared_ptr<Pending> pending = found->second;
      if (answer.no_responder) {
        finish(answer.id, pending, {SendStatus::NoResponder, {}});
      } else if (answer.part) {
        if (!pending->parts) pending->parts.emplace();
        const AnswerAssembly::Step step = pending->parts->Add(
            *answer.part, std::string_view(answer.payload.data(), answer.payload.size()));
        if (step == AnswerAssembly::Step::Incomplete) return;
        if (step == AnswerAssembly::Step::Complete) pending->answer = pending->parts->Take();
        pending->parts.reset();
        finish(
            answer.id, pending,
            {step == AnswerAssembly::Step::Complete ? SendStatus::Sent : SendStatus::Failed, {}});
      } else {
        pending->answer = answer.payload;
        finish(answer.id, pending, {SendStatus::Sent, {}});
      }
    }
  }
  for (const std::shared_ptr<Pending>& pending : completed) {
    pending->completion(std::move(pending->outcome), std::move(pending->answer));
  }
}

SendOutcome BusConnection::Publish(const char* subject, const DString& payload, Deadline deadline) {
  natsStatus status = NATS_OK;
  const Message message = Compose(subject, payload, source_id_, status);
  if (status == NATS_OK) status = natsConnection_PublishMsg(connection_, message.get());
  if (status != NATS_OK) return {ExchangeOutcome(status), {}};
  const SendStatus flushed = Flush(deadline);
  if (flushed != SendStatus::Sent) return {flushed, {}};
  // The bus answers the flush after the publication, so a refusal of it has
  // been read by now, and is the connection's last error unless another
  // came since.
  const char* text = nullptr;
  if (natsConnection_GetLastError(connection_, &text) == NATS_NOT_PERMITTED) {
    const std::optional<BusRefusal> refusal = RefusalIn(text);
    if (refusal && refusal->kind == BusRefusal::Kind::Publish && refusal->subject == subject) {
      return {SendStatus::NotPermitted, refusal->Describe()};
    }
  }
  return {SendStatus::Sent, {}};
}

SendStatus BusConnection::Flush(Deadline deadline) {
  const std::int64_t left = MillisecondsLeft(deadline);
  if (left <= 0) return SendStatus::TimedOut;
  return ExchangeOutcome(natsConnection_FlushTimeout(connection_, left));
}

SendStatus BusConnection::PublishRequest(const char* subject, const char* reply,
                                         const DString& payload) {
  return PublishRequest(subject, reply, payload, source_id_);
}

SendStatus BusConnection::PublishRequest(const char* subject, const char* reply,
                                         const DString& payload, const std::string& source) {
  natsStatus status = NATS_OK;
  const Message message = Compose(subject, payload, source, status, reply, true);
  if (status == NATS_OK) status = natsConnection_PublishMsg(connection_, message.get());
  return ExchangeOutcome(status);
}

std::string BusConnection::NewInbox() const {
  // nats.c's inbox is kInboxStart and a unique token; the token goes under the
  // connection's prefix.
  natsInbox* inbox = nullptr;
  if (natsInbox_Create(&inbox) != NATS_OK) return {};
  const std::string_view made(inbox);
  std::string subject = inbox_prefix_ + std::string(made.substr(made.find('.')));
  natsInbox_Destroy(inbox);
  return subject;
}

std::unique_ptr<RefusalBoard::Listener> BusConnection::ListenForRefusals(
    RefusalBoard::Handler handler) {
  return refusals_->Listen(std::move(handler));
}

std::unique_ptr<BusSubscription> BusConnection::Subscribe(
    const char* subject, BusSubscription::Handler handler,
    BusSubscription::ClosedHandler on_closed) {
  natsStatus status = NATS_OK;
  return BusSubscription::Open(connection_, subject, std::move(handler), status,
                               std::move(on_closed));
}

}  // namespace ORVA::ServiceBus::Controller
