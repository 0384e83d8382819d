#include "platform/bus/BusConnection.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "platform/bus/BusNames.h"

namespace ORVA::ServiceBus::Controller {

namespace {

struct OptionsDeleter {
  void operator()(natsOptions* options) const { natsOptions_Destroy(options); }
};
using Options = std::unique_ptr<natsOptions, OptionsDeleter>;

// Whole milliseconds left until `deadline`; 0 or less when it has passed.
std::int64_t MillisecondsLeft(BusConnection::Deadline deadline) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                               std::chrono::steady_clock::now())
      .count();
}

SendStatus ConnectFailure(natsStatus status) {
  switch (status) {
    case NATS_NO_SERVER:
    case NATS_TIMEOUT:
    case NATS_IO_ERROR:
      return SendStatus::NoBus;
    default:
      return SendStatus::Failed;
  }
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

// Options for one connection attempt: the endpoints in `urls`, each tried
// once for at most `attempt_ms`. nats.c sends the name unescaped in its
// handshake, which is why a client admits only plain identities.
Options MakeOptions(std::vector<const char*>& urls, const std::string& name,
                    std::int64_t attempt_ms, natsStatus& status) {
  natsOptions* raw = nullptr;
  status = natsOptions_Create(&raw);
  Options options(raw);
  if (status != NATS_OK) return options;
  // natsOptions_SetURL rejects a list, so even one endpoint goes through SetServers.
  status = natsOptions_SetServers(options.get(), urls.data(), static_cast<int>(urls.size()));
  // Endpoints are tried in the order given, the first one that takes the connection serving.
  if (status == NATS_OK) status = natsOptions_SetNoRandomize(options.get(), true);
  // Only those endpoints: a refused login must not move on to a server that
  // the cluster announces, which the caller never named.
  if (status == NATS_OK) status = natsOptions_SetIgnoreDiscoveredServers(options.get(), true);
  if (status == NATS_OK) status = natsOptions_SetTimeout(options.get(), attempt_ms);
  if (status == NATS_OK) status = natsOptions_SetAllowReconnect(options.get(), false);
  if (status == NATS_OK) status = natsOptions_SetSendAsap(options.get(), true);
  // Requests share one inbox subscription (nats.c's default), which the
  // connection's many requests pay for once; an answer to a request that
  // has ended is dropped.
  if (status == NATS_OK) status = natsOptions_UseOldRequestStyle(options.get(), false);
  if (status == NATS_OK && !name.empty()) status = natsOptions_SetName(options.get(), name.c_str());
  return options;
}

}  // namespace

std::unique_ptr<BusConnection> BusConnection::Open(const std::vector<std::string>& endpoints,
                                                   const std::string& source_id, Deadline deadline,
                                                   SendStatus& failure) {
  const std::int64_t left = MillisecondsLeft(deadline);
  if (left <= 0) {
    failure = SendStatus::TimedOut;
    return nullptr;
  }
  std::vector<const char*> urls;
  urls.reserve(endpoints.size());
  for (const std::string& endpoint : endpoints) urls.push_back(endpoint.c_str());
  const std::int64_t attempt_ms =
      std::max<std::int64_t>(1, left / static_cast<std::int64_t>(urls.size()));

  natsStatus status = NATS_OK;
  const Options options = MakeOptions(urls, source_id, attempt_ms, status);
  natsConnection* connection = nullptr;
  if (status == NATS_OK) status = natsConnection_Connect(&connection, options.get());
  if (status != NATS_OK) {
    natsConnection_Destroy(connection);
    failure = ConnectFailure(status);
    return nullptr;
  }
  return std::make_unique<BusConnection>(connection, source_id);
}

BusConnection::BusConnection(natsConnection* connection, std::string source_id)
    : connection_(connection), source_id_(std::move(source_id)) {}

BusConnection::~BusConnection() { natsConnection_Destroy(connection_); }

bool BusConnection::IsOpen() const {
  return natsConnection_Status(connection_) == NATS_CONN_STATUS_CONNECTED;
}

BusConnection::Message BusConnection::Compose(const char* subject, const DString& payload,
                                              natsStatus& status) const {
  natsMsg* raw = nullptr;
  status = natsMsg_Create(&raw, subject, nullptr, payload.data(), payload.GetLength());
  Message message(raw);
  if (status == NATS_OK && !source_id_.empty()) {
    status = natsMsgHeader_Set(message.get(), kSourceHeader, source_id_.c_str());
  }
  return message;
}

SendStatus BusConnection::Request(const char* subject, const DString& payload, DString& reply,
                                  Deadline deadline) {
  const std::int64_t left = MillisecondsLeft(deadline);
  if (left <= 0) return SendStatus::TimedOut;
  natsStatus status = NATS_OK;
  const Message request = Compose(subject, payload, status);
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
  const Message message = Compose(subject, payload, status);
  if (status == NATS_OK) status = natsConnection_PublishMsg(connection_, message.get());
  if (status != NATS_OK) return ExchangeOutcome(status);
  const std::int64_t left = MillisecondsLeft(deadline);
  if (left <= 0) return SendStatus::TimedOut;
  return ExchangeOutcome(natsConnection_FlushTimeout(connection_, left));
}

}  // namespace ORVA::ServiceBus::Controller
