#pragma once

#include <nats/nats.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "AnnouncementRequest.h"

namespace zeroconfig::testing {

// The service's bucket of announced nodes reached straight through
// JetStream, past the service: to fill it fast, write what the service
// cannot read, and delete, create, purge or seal it under a running service.
// Each call throws std::runtime_error when JetStream refuses it.
class RegistryBucket {
 public:
  // Connects to `url`; the bucket need not exist yet.
  explicit RegistryBucket(const std::string& url);
  RegistryBucket(const RegistryBucket&) = delete;
  RegistryBucket& operator=(const RegistryBucket&) = delete;
  ~RegistryBucket();

  // Creates the bucket as the service does when it finds none; with
  // `max_bytes` (-1: no limit) it refuses what would take it past that.
  void Create(std::int64_t max_bytes = -1);
  // Stores each node as the service would, under its key; returns once the
  // bucket took them all.
  void Put(const std::vector<service::Announced>& nodes);
  // Stores `value` as it is under the key of `service_type` `service_name`.
  void PutRaw(std::string_view service_type, std::string_view service_name, std::string_view value);
  // Stores empty values under keys that name no node until the bucket,
  // made with a limit of bytes, refuses one: then it takes no delete marker
  // either. Throws when it never refuses.
  void Fill();
  // Stores a delete marker, as a withdrawal leaves, under the key of each
  // of `service_names` of `service_type`.
  void MarkRemoved(std::string_view service_type, const std::vector<std::string>& service_names);
  // The messages in the bucket's stream (values and delete markers alike),
  // and the consumers it has.
  std::uint64_t Messages();
  std::int64_t Consumers();
  // Deletes the bucket's stream, purges everything in it, or seals it so
  // that it takes no more writes.
  void Delete();
  void Purge();
  void Seal();
  // Makes each key that holds a message take no further one, while new
  // keys are still taken: the nodes stored can be neither renewed nor
  // removed, and new nodes can be announced.
  void FreezeKeys();

 private:
  // Publishes `value` on the key's subject without waiting for the ack.
  void PublishAsync(const std::string& key, std::string_view value);
  void PublishAsync(natsMsg* message);
  // Changes the configuration of the bucket's stream with `change`.
  void UpdateStream(const std::function<void(jsStreamConfig&)>& change);
  // The state of the bucket's stream; throws when it cannot be read.
  jsStreamState State();
  void Complete();

  natsConnection* connection_ = nullptr;
  jsCtx* js_ = nullptr;
};

}  // namespace zeroconfig::testing
