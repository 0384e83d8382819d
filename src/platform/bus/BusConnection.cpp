#include "platform/bus/BusConnection.h"

#include <cstdint>
#include <utility>

#include "platform/bus/BusNames.h"
#include "platform/bus/Dialer.h"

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
  // The connection lives as long as the process, so a network that fails
  // without closing it must be noticed: a ping every 2 s, and the connection
  // is given up when two go unanswered. The next send then dials anew.
  if (status == NATS_OK) status = natsOptions_SetPingInterval(options, kPingIntervalMs);
  if (status == NATS_OK) status = natsOptions_SetMaxPingsOut(options, kMaxPingsOut);
  if (status == NATS_OK && !name.empty()) status = natsOptions_SetName(options, name.c_str());
  return status;
}

}  // namespace

std::unique_ptr<BusConnection> BusConnection::Open(const std::vector<std::string>& endpoints,
                                                   const std::string& source_id, Deadline deadline,
                                                   SendStatus& failure) {
  const Dialer dialer(
      [source_id](natsOptions* options) { return ConfigureOptions(options, source_id); });
  natsConnection* const connection = dialer.Dial(endpoints, deadline, failure);
  if (connection == nullptr) return nullptr;
  return std::make_unique<BusConnection>(connection, source_id);
}

BusConnection::BusConnection(natsConnection* connection, std::string source_id)
    : connection_(connection), source_id_(std::move(source_id)) {}

BusConnection::~BusConnection() { natsConnection_Destroy(connection_); }

bool BusConnection::IsOpen() const {
  return natsConnection_Status(connection_) == NATS_CONN_STATUS_CONNECTED;
}

BusConnection::Message BusConnection::Compose(const char* subject, const char* reply,
                                              const DString& payload, const std::string& source,
                                              natsStatus& status) {
  natsMsg* raw = nullptr;
  status = natsMsg_Create(&raw, subject, reply, payload.data(), payload.GetLength());
  Message message(raw);
  if (status == NATS_OK && !source.empty()) {
    status = natsMsgHeader_Set(message.get(), kSourceHeader, source.c_str());
  }
  return message;
}

SendStatus BusConnection::Request(const char* subject, const DString& payload, DString& reply,
                                  Deadline deadline) {
  const std::int64_t left = MillisecondsLeft(deadline);
  if (left <= 0) return SendStatus::TimedOut;
  natsStatus status = NATS_OK;
  const Message request = Compose(subject, nullptr, payload, source_id_, status);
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
  const Message message = Compose(subject, nullptr, payload, source_id_, status);
  if (status == NATS_OK) status = natsConnection_PublishMsg(connection_, message.get());
  if (status != NATS_OK) return ExchangeOutcome(status);
  const std::int64_t left = MillisecondsLeft(deadline);
  if (left <= 0) return SendStatus::TimedOut;
  return ExchangeOutcome(natsConnection_FlushTimeout(connection_, left));
}

SendStatus BusConnection::PublishRequest(const char* subject, const char* reply,
                                         const DString& payload, const std::string& source) {
  natsStatus status = NATS_OK;
  const Message message = Compose(subject, reply, payload, source, status);
  if (status == NATS_OK) status = natsConnection_PublishMsg(connection_, message.get());
  return status == NATS_OK ? SendStatus::Sent : SendStatus::Failed;
}

}  // namespace ORVA::ServiceBus::Controller
