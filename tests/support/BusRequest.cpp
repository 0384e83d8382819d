#include <nats/nats.h>

#include <memory>

#include "support/JetStreamServer.h"

namespace zeroconfig::testing {

std::string BusRequest(const std::string& url, const std::string& subject,
                       const std::string& payload, int timeout_ms,
                       const std::string& inbox_prefix) {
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
  natsMsg* reply = nullptr;
  if (natsConnection_Request(&reply, raw, subject.c_str(), payload.data(),
                             static_cast<int>(payload.size()), timeout_ms) != NATS_OK) {
    return {};
  }
  std::string answer(natsMsg_GetData(reply),
                     static_cast<std::size_t>(natsMsg_GetDataLength(reply)));
  natsMsg_Destroy(reply);
  return answer;
}

}  // namespace zeroconfig::testing
