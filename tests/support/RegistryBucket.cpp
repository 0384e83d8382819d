/*
 * Writes to the service's bucket and reshapes it from outside the service, working on the
 * JetStream stream beneath it. Nodes and delete markers go out as asynchronous publishes on the
 * subject of their key, and Complete then waits for the outstanding acknowledgements, so a writing
 * method has to end with it. Fill publishes synchronously instead. The remaining methods read,
 * change, purge or delete the stream as a whole, and Check turns a failed status into an
 * exception.
 */
#include "support/RegistryBucket.h"

#include <functional>
#include <memory>
#include <stdexcept>

#include "BucketKey.h"
#include "protocol/BusProtocol.h"

namespace zeroconfig::testing {
namespace {

using ORVA::ZeroConfig::kRegistryBucket;

const std::string kStream = ORVA::ZeroConfig::RegistryStream();

std::string SubjectOf(const std::string& key) { return ORVA::ZeroConfig::RegistryKeySubject(key); }

// The number in parentheses is JetStream's own error code; it stays 0 for calls that do not supply
// one.
void Check(const char* what, natsStatus status, jsErrCode code = static_cast<jsErrCode>(0)) {
  if (status != NATS_OK) {
    throw std::runtime_error(std::string(what) + ": " + natsStatus_GetText(status) + " (" +
                             std::to_string(static_cast<int>(code)) + ")");
  }
}

}  // namespace

RegistryBucket::RegistryBucket(const std::string& url) {
  Check("cannot connect", natsConnection_ConnectTo(&connection_, url.c_str()));
  jsOptions options;
  jsOptions_Init(&options);
  // Bounds the publishes still waiting for an acknowledgement, so a long list in Put is held back
  // at 4096 instead of piling up in memory.
  options.PublishAsync.MaxPending = 4096;
  if (const natsStatus status = natsConnection_JetStream(&js_, connection_, &options);
      status != NATS_OK) {
    // Released before Check throws, because the destructor does not run for an unfinished object.
    natsConnection_Destroy(connection_);
    Check("cannot reach JetStream", status);
  }
}

RegistryBucket::~RegistryBucket() {
  jsCtx_Destroy(js_);
  natsConnection_Destroy(connection_);
}

void RegistryBucket::Create(std::int64_t max_bytes) {
  kvConfig config;
  kvConfig_Init(&config);
  config.Bucket = kRegistryBucket;
  // With a history of one, writing a key again replaces its message, so Messages counts keys, not
  // writes.
  config.History = 1;
  config.MaxBytes = max_bytes;
  config.StorageType = js_FileStorage;
  kvStore* bucket = nullptr;
  Check("cannot create the bucket", js_CreateKeyValue(&bucket, js_, &config));
  // Gives up the local handle; the bucket stays on the server.
  kvStore_Destroy(bucket);
}

// Publishes the whole list before waiting once, which spares a round trip per node. When two nodes
// share a key, the later one stays.
void RegistryBucket::Put(const std::vector<service::Announced>& nodes) {
  for (const service::Announced& node : nodes) {
    PublishAsync(service::KeyOf(node.node.ServiceType, node.node.ServiceName),
                 service::WriteAnnouncement(node));
  }
  Complete();
}

void RegistryBucket::PutRaw(std::string_view service_type, std::string_view service_name,
                            std::string_view value) {
  PublishAsync(service::KeyOf(service_type, service_name), value);
  Complete();
}

// A marker is an empty message that takes the place of the key's value, so the stream still counts
// one message for that key.
void RegistryBucket::MarkRemoved(std::string_view service_type,
                                 const std::vector<std::string>& service_names) {
  for (const std::string& name : service_names) {
    const std::string subject = SubjectOf(service::KeyOf(service_type, name));
    natsMsg* message = nullptr;
    Check("cannot make a delete marker",
          natsMsg_Create(&message, subject.c_str(), nullptr, nullptr, 0));
    // This header is what makes it a deletion; without it the key would hold an empty value, as
    // those of Fill do.
    natsMsgHeader_Set(message, "KV-Operation", "DEL");
    PublishAsync(message);
  }
  Complete();
}

std::uint64_t RegistryBucket::Messages() { return State().Msgs; }

std::int64_t RegistryBucket::Consumers() { return State().Consumers; }

// Asks the server anew on each call. The counts that Messages and Consumers need are copied out
// before the info is freed.
jsStreamState RegistryBucket::State() {
  jsStreamInfo* info = nullptr;
  jsErrCode code = static_cast<jsErrCode>(0);
  Check("cannot read the bucket's stream",
        js_GetStreamInfo(&info, js_, kStream.c_str(), nullptr, &code), code);
  const jsStreamState state = info->State;
  jsStreamInfo_Destroy(info);
  return state;
}

void RegistryBucket::PublishAsync(const std::string& key, std::string_view value) {
  Check("cannot publish", js_PublishAsync(js_, SubjectOf(key).c_str(), value.data(),
                                          static_cast<int>(value.size()), nullptr));
}

void RegistryBucket::PublishAsync(natsMsg* message) {
  // Owned by nats.c once taken.
  const natsStatus status = js_PublishMsgAsync(js_, &message, nullptr);
  // The pointer is cleared when nats.c takes the message, so this frees it only after a refusal.
  // It comes before Check, which may throw.
  natsMsg_Destroy(message);
  Check("cannot publish", status);
}

void RegistryBucket::Fill() {
  // Far more than a bucket of a test's limit holds.
  constexpr int kMostValues = 1000000;
  // Each number gives a new key, so every publish adds a message instead of replacing one. Waiting
  // for each acknowledgement shows the refusal at the write that meets it.
  for (int i = 0; i < kMostValues; ++i) {
    const std::string subject = SubjectOf("fill-" + std::to_string(i));
    jsPubAck* ack = nullptr;
    const natsStatus status = js_Publish(&ack, js_, subject.c_str(), nullptr, 0, nullptr, nullptr);
    jsPubAck_Destroy(ack);
    if (status != NATS_OK) return;
  }
  throw std::runtime_error("the bucket took every value: it has no limit");
}

// Waits up to 30 seconds for the acknowledgements still outstanding; running out of time throws.
void RegistryBucket::Complete() {
  jsPubOptions options;
  jsPubOptions_Init(&options);
  options.MaxWait = 30000;
  Check("the bucket did not take every write", js_PublishAsyncComplete(js_, &options));
}

void RegistryBucket::Delete() {
  jsErrCode code = static_cast<jsErrCode>(0);
  Check("cannot delete the bucket", js_DeleteStream(js_, kStream.c_str(), nullptr, &code), code);
}

// Removes the messages but keeps the stream, with its configuration and consumers, unlike Delete.
void RegistryBucket::Purge() {
  jsErrCode code = static_cast<jsErrCode>(0);
  Check("cannot purge the bucket", js_PurgeStream(js_, kStream.c_str(), nullptr, &code), code);
}

// A sealed stream cannot be unsealed by a later update.
void RegistryBucket::Seal() {
  UpdateStream([](jsStreamConfig& config) { config.Sealed = true; });
}

// The three settings work together: the limit per subject is one, and the discard policy, extended
// to subjects, refuses the message that would exceed it. A key holding one message would reach two
// and is refused; a new key goes from none to one and is taken.
void RegistryBucket::FreezeKeys() {
  UpdateStream([](jsStreamConfig& config) {
    config.Discard = js_DiscardNew;
    config.DiscardNewPerSubject = true;
    config.MaxMsgsPerSubject = 1;
  });
}

// An update sends the complete configuration, so the present one is read first and `change` alters
// just its own fields. The configuration belongs to the info, which therefore has to live until
// the update returns.
void RegistryBucket::UpdateStream(const std::function<void(jsStreamConfig&)>& change) {
  jsStreamInfo* info = nullptr;
  jsErrCode code = static_cast<jsErrCode>(0);
  Check("cannot read the bucket's stream",
        js_GetStreamInfo(&info, js_, kStream.c_str(), nullptr, &code), code);
  const std::unique_ptr<jsStreamInfo, decltype(&jsStreamInfo_Destroy)> owned(info,
                                                                             &jsStreamInfo_Destroy);
  change(*info->Config);
  jsStreamInfo* updated = nullptr;
  Check("cannot change the bucket", js_UpdateStream(&updated, js_, info->Config, nullptr, &code),
        code);
  jsStreamInfo_Destroy(updated);
}

}  // namespace zeroconfig::testing
