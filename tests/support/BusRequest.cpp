/*
 * Sends one request to a NATS server over a connection made for that call alone and returns the
 * payload of the reply. A failure at any step, from the options to the time-out, gives an empty
 * string, so a caller can't tell it from an empty reply.
 */
#include <nats/nats.h>

#include <memory>

#include "support/JetStreamServer.h"

namespace zeroconfig::testing {

std::string BusRequest(const std::string& url, const std::string& subject,
                       const std::string& payload, int timeout_ms, const std::string& inbox_prefix,
                       const Headers& headers) {
  natsOptions* options = nullptr;
  if (natsOptions_Create(&options) != NATS_OK) return {};
  const std::unique_ptr<natsOptions, decltype(&natsOptions_Destroy)> owned_options(
      options, &natsOptions_Destroy);
  if (natsOptions_SetURL(options, url.c_str()) != NATS_OK ||
      (!inbox_prefix.empty() &&
       natsOptions_SetCustomInboxPrefix(options, inbox_prefix.c_str()) != NATS_OK)) {
    return {};
  }
  natsConnection* raw = nullptr;
  if (natsConnection_Connect(&raw, options) != NATS_OK) return {};
  const std::unique_ptr<natsConnection, decltype(&natsConnection_Destroy)> connection(
      raw, &natsConnection_Destroy);
  natsMsg* request = nullptr;
  if (natsMsg_Create(&request, subject.c_str(), nullptr, payload.data(),
                     static_cast<int>(payload.size())) != NATS_OK) {
    return {};
  }
  // Declared last, so destroyed first: the message goes before the connection, and the connection
  // before the options, on every early return too.
  const std::unique_ptr<natsMsg, decltype(&natsMsg_Destroy)> owned(request, &natsMsg_Destroy);
  for (const auto& [name, value] : headers) {
    if (natsMsgHeader_Set(request, name.c_str(), value.c_str()) != NATS_OK) return {};
  }
  natsMsg* reply = nullptr;
  if (natsConnection_RequestMsg(&reply, raw, request, timeout_ms) != NATS_OK) return {};
  // Built from the length, since a payload is bytes that may hold zeros, and copied before the
  // reply is destroyed.
  std::string answer(natsMsg_GetData(reply),
                     static_cast<std::size_t>(natsMsg_GetDataLength(reply)));
  natsMsg_Destroy(reply);
  return answer;
}

}  // namespace zeroconfig::testing
