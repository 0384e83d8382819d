#include "platform/bus/BusConnection.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "platform/bus/BusNames.h"
#include "platform/bus/Dialer.h"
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

// This machine's host name; empty when the system gives none, or one that
// is not plain printable text, which no header may carry.
std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  const std::string host = name;
  const bool plain =
      std::all_of(host.begin(), host.end(), [](char c) { return c >= 0x21 && c <= 0x7e; });
  return plain ? host : "";
}

// The connection's name on the bus: the identity, then the process's name
// (the program's, unless Client::gProgramName gives one) and id. Only plain
// characters of the process's name are kept, as nats.c writes the name into
// its handshake unescaped.
std::string ConnectionName(const std::string& source_id) {
  const char* const program =
      Client::gProgramName != nullptr ? Client::gProgramName : program_invocation_short_name;
  std::string process = program;
  std::replace_if(
      process.begin(), process.end(),
      [](char c) { return c < 0x20 || c > 0x7e || c == '"' || c == '\\'; }, '?');
  return source_id + " " + process + "[" + std::to_string(getpid()) + "]";
}

constexpr std::int64_t kPingIntervalMs = 2000;
constexpr int kMaxPingsOut = 2;

// The options of the bus client's own on top of the dialer's. nats.c sends
// the name unescaped in its handshake, which is why a client admits only
// plain identities.
natsStatus ConfigureOptions(natsOptions* options, const std::string& name) {
  natsStatus status = natsOptions_SetSendAsap(options, true);
  // Requests share one inbox subscription (nats.c's default), which the
  // connection's many requests pay for once; an answer to a request that
  // has ended is dropped.
  if (status == NATS_OK) status = natsOptions_UseOldRequestStyle(options, false);
  // Every subscription of the connection, the inbox of the requests
  // included, is delivered by nats.c's shared delivery thread. A forked
  // child has none of the threads of that pool, which nats.c believes it
  // has: there each subscription gets a delivery thread of its own.
  if (status == NATS_OK && !InForkedChild()) {
    status = natsOptions_UseGlobalMessageDelivery(options, true);
  }
  // The connection lives as long as the process, so a network that fails
  // without closing it must be noticed: a ping every 2 s, and the connection
  // is given up when two go unanswered. The next send then dials anew.
  if (status == NATS_OK) status = natsOptions_SetPingInterval(options, kPingIntervalMs);
  if (status == NATS_OK) status = natsOptions_SetMaxPingsOut(options, kMaxPingsOut);
  if (status == NATS_OK && !name.empty()) {
    status = natsOptions_SetName(options, ConnectionName(name).c_str());
  }
  return status;
}

}  // namespace

std::unique_ptr<BusConnection> BusConnection::Open(const std::vector<std::string>& endpoints,
                                                   const std::string& source_id, Deadline deadline,
                                                   SendStatus& failure) {
  const Dialer dialer(
      [source_id](natsOptions* options) { return ConfigureOptions(options, source_id); });
  // The prefix the dialer gives the connection's inboxes.
  const char* const prefix = std::getenv(kInboxPrefixVariable);
  natsConnection* const connection = dialer.Dial(endpoints, deadline, failure);
  if (connection == nullptr) return nullptr;
  return std::make_unique<BusConnection>(connection, source_id,
                                         prefix != nullptr && *prefix != '\0' ? prefix : "_INBOX");
}

BusConnection::BusConnection(natsConnection* connection, std::string source_id,
                             std::string inbox_prefix)
    : connection_(connection),
      source_id_(std::move(source_id)),
      host_name_(HostName()),
      inbox_prefix_(std::move(inbox_prefix)) {}

BusConnection::~BusConnection() { natsConnection_Destroy(connection_); }

bool BusConnection::IsOpen() const {
  return natsConnection_Status(connection_) == NATS_CONN_STATUS_CONNECTED;
}

BusConnection::Message BusConnection::Compose(const char* subject, const DString& payload,
                                              const std::string& source, natsStatus& status,
                                              const char* reply) const {
  natsMsg* raw = nullptr;
  status = natsMsg_Create(&raw, subject, reply, payload.data(), payload.GetLength());
  Message message(raw);
  if (status == NATS_OK && !source.empty()) {
    status = natsMsgHeader_Set(message.get(), kSourceHeader, source.c_str());
  }
  if (status == NATS_OK && !host_name_.empty()) {
    status = natsMsgHeader_Set(message.get(), kHostHeader, host_name_.c_str());
  }
  return message;
}

SendStatus BusConnection::Request(const char* subject, const DString& payload, DString& reply,
                                  Deadline deadline) {
  const std::int64_t left = MillisecondsLeft(deadline);
  if (left <= 0) return SendStatus::TimedOut;
  natsStatus status = NATS_OK;
  const Message request = Compose(subject, payload, source_id_, status);
  natsMsg* raw = nullptr;
  if (status == NATS_OK) status = natsConnection_RequestMsg(&raw, connection_, request.get(), left);
  const Message answer(raw);
  if (status == NATS_OK) {
    reply = DString(natsMsg_GetData(answer.get()),
                    static_cast<std::size_t>(natsMsg_GetDataLength(answer.get())));
  }
  return ExchangeOutcome(status);
}

SendStatus BusConnection::Publish(const char* subject, const DString& payload, Deadline deadline) {
  natsStatus status = NATS_OK;
  const Message message = Compose(subject, payload, source_id_, status);
  if (status == NATS_OK) status = natsConnection_PublishMsg(connection_, message.get());
  if (status != NATS_OK) return ExchangeOutcome(status);
  return Flush(deadline);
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
  const Message message = Compose(subject, payload, source, status, reply);
  if (status == NATS_OK) status = natsConnection_PublishMsg(connection_, message.get());
  return ExchangeOutcome(status);
}

std::string BusConnection::NewInbox() const {
  // nats.c's inbox is "_INBOX.<unique token>"; the token goes under the
  // connection's prefix.
  natsInbox* inbox = nullptr;
  if (natsInbox_Create(&inbox) != NATS_OK) return {};
  const std::string_view made(inbox);
  std::string subject = inbox_prefix_ + std::string(made.substr(made.find('.')));
  natsInbox_Destroy(inbox);
  return subject;
}

std::unique_ptr<BusSubscription> BusConnection::Subscribe(const char* subject,
                                                          BusSubscription::Handler handler) {
  natsStatus status = NATS_OK;
  return BusSubscription::Open(connection_, subject, std::move(handler), status);
}

}  // namespace ORVA::ServiceBus::Controller
