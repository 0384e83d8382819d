/*
 * Judges health by a chain of tests that stops at the first failure and gives it as the reason.
 * The connections are tested first, and the request to JetStream, which may hold the caller for up
 * to the timeout, comes last. Without a registry connection the first test alone decides.
 */
#include "Health.h"

#include <nats/nats.h>

#include <cstddef>
#include <memory>
#include <string>

#include "protocol/BusProtocol.h"

namespace zeroconfig::service {
namespace {

// Whether the bucket's stream can be read: its information, asked of
// JetStream, comes back. Empty when it can, else why not.
std::string BucketUnreadable(natsConnection* connection, const std::string& bucket,
                             int timeout_ms) {
  jsOptions options;
  jsOptions_Init(&options);
  // Limits how long requests made through this context wait for JetStream; the stream request
  // below passes no options of its own.
  options.Wait = timeout_ms;
  jsCtx* raw_js = nullptr;
  if (const natsStatus status = natsConnection_JetStream(&raw_js, connection, &options);
      status != NATS_OK) {
    return std::string("no JetStream context: ") + natsStatus_GetText(status);
  }
  // Owns the context from here on, so each return below frees it.
  const std::unique_ptr<jsCtx, decltype(&jsCtx_Destroy)> js(raw_js, &jsCtx_Destroy);
  const std::string stream = ORVA::ZeroConfig::BucketStream(bucket);
  jsStreamInfo* info = nullptr;
  jsErrCode error = static_cast<jsErrCode>(0);
  const natsStatus status = js_GetStreamInfo(&info, js.get(), stream.c_str(), nullptr, &error);
  // Only the status matters, so the information is freed before the result is looked at; on
  // failure the pointer is null, which the call accepts.
  jsStreamInfo_Destroy(info);
  if (status == NATS_OK) return "";
  return "the registry's bucket cannot be read: " + std::string(natsStatus_GetText(status));
}

}  // namespace

Health CheckHealth(const ServiceConnection& bus, const ServiceConnection* registry_bus,
                   std::span<const std::unique_ptr<ServiceConnection>> registry_writers,
                   const std::string& bucket, int timeout_ms) {
  if (!bus.IsConnected()) return {false, "not connected to the bus"};
  if (registry_bus != nullptr) {
    if (!registry_bus->IsConnected()) return {false, "the registry is not connected to the bus"};
    for (std::size_t index = 0; index < registry_writers.size(); ++index) {
      if (!registry_writers[index]->IsConnected()) {
        // Counted from 1 for the reader: with three connections, a failure at index 1 reads "2 of
        // 3".
        return {false, "the registry's write connection " + std::to_string(index + 1) + " of " +
                           std::to_string(registry_writers.size()) +
                           " is not connected to the bus"};
      }
    }
    if (std::string reason = BucketUnreadable(registry_bus->Native(), bucket, timeout_ms);
        !reason.empty()) {
      return {false, std::move(reason)};
    }
  }
  return {true, ""};
}

}  // namespace zeroconfig::service
