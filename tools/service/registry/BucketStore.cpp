/*
 * Keeps the announced nodes in a JetStream key-value bucket, with each write and removal
 * conditional on what the key last held. The constructor sets up JetStream contexts with a full
 * and a quick wait, then the writers and the sweep. OpenForWrites must succeed before Create or
 * Update, which use the writers' bucket handles. Removals need no such handle: they publish a
 * delete marker straight to the key's subject and queue it in the sweep, to be purged later.
 */
#include "BucketStore.h"

#include <functional>
#include <system_error>
#include <utility>

#include "AnnouncementRequest.h"
#include "BucketKey.h"
#include "HeldNode.h"
#include "RegistryErrors.h"
#include "protocol/BusProtocol.h"
#include "protocol/RandomId.h"

namespace zeroconfig::service {
namespace {

using ORVA::ZeroConfig::kRemovalHeader;

// Delete markers are purged once this old: every instance following the
// bucket has seen them by then, or reads the bucket afresh.
constexpr std::int64_t kMarkerLifeNs = 30000000000;

// The bucket drops what nobody renewed for three of the longest TTLs even
// when no instance runs to sweep.
constexpr std::int64_t kBucketMaxAgeNs = kLifetimeTtls * kMaxTtlSeconds * kNsPerSecond;

constexpr char kDescription[] = "ZeroConfig: the announced nodes";

std::string NewRemovalMark() {
  try {
    return ORVA::ZeroConfig::NewRandomId();
  } catch (const std::system_error& error) {
    throw RegistryError(std::string("cannot make the instance's removal mark: ") + error.what());
  }
}

// True when the outcome of a JetStream call says the bus has none.
bool NoJetStream(natsStatus status, jsErrCode code) {
  // No responders means that no server listens on JetStream's API subjects, so a bus without it
  // can fail this way with no JetStream error code at all.
  return code == JSNotEnabledErr || code == JSNotEnabledForAccountErr ||
         status == NATS_NO_RESPONDERS;
}

// The text of a JetStream failure, with its error code when it has one.
std::string FailureText(natsStatus status, jsErrCode code) {
  std::string text = natsStatus_GetText(status);
  if (code != 0) text += " (JetStream error " + std::to_string(static_cast<int>(code)) + ")";
  return text;
}

}  // namespace

JetStream JetStreamWaiting(natsConnection* connection, std::int64_t wait_ms) {
  jsOptions options;
  jsOptions_Init(&options);
  options.Wait = wait_ms;
  jsCtx* js = nullptr;
  if (natsConnection_JetStream(&js, connection, &options) != NATS_OK) js = nullptr;
  return JetStream(js, &jsCtx_Destroy);
}

std::string StoreFailureText(natsStatus status) {
  std::string text = natsStatus_GetText(status);
  // nats.c keeps the last error per thread, so this must run on the thread whose call failed,
  // before it makes another nats.c call.
  const char* detail = nats_GetLastError(nullptr);
  if (detail != nullptr && *detail != '\0' && text != detail)
    text.append(" (").append(detail).append(")");
  return text;
}

BucketStore::BucketStore(natsConnection* connection, int replicas, std::string bucket,
                         std::string cluster, const std::vector<natsConnection*>& writers,
                         bool creates)
    : connection_(connection),
      replicas_(replicas),
      bucket_(std::move(bucket)),
      cluster_(std::move(cluster)),
      creates_(creates),
      stream_name_(ORVA::ZeroConfig::BucketStream(bucket_)),
      removal_mark_(NewRemovalMark()),
      js_(JetStreamWaiting(connection, kJetStreamWaitMs)),
      quick_js_(JetStreamWaiting(connection, kQuickWaitMs)) {
  if (js_ == nullptr || quick_js_ == nullptr) throw RegistryError("cannot reach JetStream");
  for (natsConnection* writer : writers) {
    writers_.push_back(Writer{JetStreamWaiting(writer, kJetStreamWaitMs)});
  }
  if (writers_.empty()) writers_.push_back(Writer{JetStreamWaiting(connection, kJetStreamWaitMs)});
  for (const Writer& writer : writers_) {
    if (writer.js == nullptr) throw RegistryError("cannot reach JetStream");
  }
  // Built last, once quick_js_ is known not to be null, because the sweep is given the bare
  // pointer. sweep_ is also declared after quick_js_, so it is destroyed before it.
  sweep_.emplace(quick_js_.get(), stream_name_);
}

BucketStore::~BucketStore() {
  StopPurging();
  ReleaseWrites();
}

bool BucketStore::Connected() const {
  return natsConnection_Status(connection_) == NATS_CONN_STATUS_CONNECTED;
}

natsStatus BucketStore::AskJetStream() const {
  jsAccountInfo* account = nullptr;
  jsErrCode code = static_cast<jsErrCode>(0);
  const natsStatus status = js_GetAccountInfo(&account, js_.get(), nullptr, &code);
  jsAccountInfo_Destroy(account);
  if (NoJetStream(status, code)) {
    throw RegistryError(
        "the bus has no JetStream, which --registry needs: start nats-server with -js "
        "(and -sd DIR for its store)");
  }
  return status;
}

natsStatus BucketStore::OpenForWrites() {
  // Handles from an earlier opening go first, and a failure on one writer releases those already
  // opened, so either all writers have a bucket or none has.
  ReleaseWrites();
  for (Writer& writer : writers_) {
    kvStore* opened = nullptr;
    if (const natsStatus status = Open(writer.js.get(), &opened); status != NATS_OK) {
      ReleaseWrites();
      return status;
    }
    writer.bucket.reset(opened);
  }
  return NATS_OK;
}

void BucketStore::ReleaseWrites() noexcept {
  for (Writer& writer : writers_) writer.bucket.reset();
}

const BucketStore::Writer& BucketStore::WriterOf(const std::string& key) const {
  // writers_ keeps its size after construction, so a key maps to one writer for the store's life:
  // with 4 writers a hash of 10 gives the writer at index 2.
  return writers_[std::hash<std::string>{}(key) % writers_.size()];
}

natsStatus BucketStore::Open(jsCtx* js, kvStore** bucket) const {
  natsStatus status = js_KeyValue(bucket, js, bucket_.c_str());
  // Only a bucket reported missing is created; a time-out or other failure goes back to the
  // caller, since the bucket may well exist.
  if (status != NATS_NOT_FOUND || !creates_) return status;
  if (!cluster_.empty()) {
    status = CreatePlaced(js);
    return status == NATS_OK ? js_KeyValue(bucket, js, bucket_.c_str()) : status;
  }
  kvConfig config;
  kvConfig_Init(&config);
  config.Bucket = bucket_.c_str();
  config.Description = kDescription;
  // One entry per key: a put replaces the value before it and a delete marker replaces the node,
  // so the last message of a subject is the key's whole state.
  config.History = 1;
  config.MaxValueSize = static_cast<std::int32_t>(kMaxPayloadBytes);
  config.TTL = kBucketMaxAgeNs;
  config.StorageType = js_FileStorage;
  config.Replicas = replicas_;
  return js_CreateKeyValue(bucket, js, &config);
}

natsStatus BucketStore::CreatePlaced(jsCtx* js) const {
  // nats.c's key-value configuration carries no placement: the bucket's
  // stream is made as nats.c makes a bucket's, placed in the cluster.
  const std::string subject = ORVA::ZeroConfig::BucketKeySubject(bucket_, ">");
  const char* subjects[] = {subject.c_str()};
  jsPlacement placement;
  jsPlacement_Init(&placement);
  placement.Cluster = cluster_.c_str();
  jsStreamConfig config;
  jsStreamConfig_Init(&config);
  config.Name = stream_name_.c_str();
  config.Description = kDescription;
  config.Subjects = subjects;
  config.SubjectsLen = 1;
  // This limit and the next two are the stream's counterparts of History, MaxValueSize and TTL in
  // Open; a change there needs the same change here, or placed and unplaced buckets would differ.
  config.MaxMsgsPerSubject = 1;
  config.MaxMsgSize = static_cast<std::int32_t>(kMaxPayloadBytes);
  config.MaxAge = kBucketMaxAgeNs;
  config.Storage = js_FileStorage;
  config.Replicas = replicas_;
  config.Discard = js_DiscardNew;
  config.AllowRollup = true;
  // Forbids deleting single messages through the API; purging stays allowed, since DenyPurge is
  // left unset, and the delete markers need it to go.
  config.DenyDelete = true;
  config.AllowDirect = true;
  config.Placement = &placement;
  jsStreamInfo* info = nullptr;
  const natsStatus status = js_AddStream(&info, js, &config, nullptr, nullptr);
  jsStreamInfo_Destroy(info);
  return status;
}

StoreOutcome BucketStore::Create(const std::string& key, const std::string& value) const {
  StoreOutcome outcome;
  // kvStore_Create also takes a key whose last entry is a delete marker,
  // expecting the marker's revision.
  outcome.status = kvStore_Create(&outcome.revision, WriterOf(key).bucket.get(), key.c_str(),
                                  value.data(), static_cast<int>(value.size()));
  return outcome;
}

StoreOutcome BucketStore::Update(const std::string& key, const std::string& value,
                                 std::uint64_t revision) const {
  StoreOutcome outcome;
  outcome.status = kvStore_Update(&outcome.revision, WriterOf(key).bucket.get(), key.c_str(),
                                  value.data(), static_cast<int>(value.size()), revision);
  return outcome;
}

natsStatus BucketStore::Remove(const std::string& key, std::uint64_t revision) {
  // Uses the writer's JetStream context, not its bucket handle, so it does not depend on
  // OpenForWrites.
  return DeleteRevision(WriterOf(key).js.get(), key, revision, "", nullptr);
}

std::string BucketStore::RemoveExpired(const std::string& key, std::uint64_t revision) {
  // The revision makes the mark name one removal: for revision 42 it is the instance's mark, a
  // space and 42. A second try after a lost acknowledgement fails, because the marker itself is
  // now the last message, yet MarkedRemoval finds the same mark and the removal counts as done.
  const std::string mark = removal_mark_ + " " + std::to_string(revision);
  jsErrCode code = static_cast<jsErrCode>(0);
  const natsStatus status = DeleteRevision(quick_js_.get(), key, revision, mark, &code);
  if (status == NATS_OK) return std::string();
  // The marker may have been stored although its acknowledgement was lost
  // (a time-out under load, a server gone): then the removal is done, and
  // this instance's.
  if (MarkedRemoval(key, mark)) return std::string();
  return FailureText(status, code);
}

natsStatus BucketStore::DeleteRevision(jsCtx* js, const std::string& key, std::uint64_t revision,
                                       const std::string& mark, jsErrCode* code) {
  // A delete marker that the bucket takes only while the node's last
  // revision is `revision`; it leaves the bucket once every instance has
  // seen it.
  const std::string subject = SubjectOf(key);
  natsMsg* raw = nullptr;
  if (const natsStatus status = natsMsg_Create(&raw, subject.c_str(), nullptr, nullptr, 0);
      status != NATS_OK) {
    return status;
  }
  const std::unique_ptr<natsMsg, decltype(&natsMsg_Destroy)> marker(raw, &natsMsg_Destroy);
  // An empty message with this header is what key-value clients read as a deleted key.
  natsMsgHeader_Set(raw, "KV-Operation", "DEL");
  if (!mark.empty()) natsMsgHeader_Set(raw, kRemovalHeader, mark.c_str());
  jsPubOptions options;
  jsPubOptions_Init(&options);
  // The server refuses the marker if the subject's last sequence differs: with revision 42, a
  // renewal stored at 50 stays. The revision must not be 0, for which nats.c sends no condition.
  options.ExpectLastSubjectSeq = revision;
  jsPubAck* ack = nullptr;
  const natsStatus status = js_PublishMsg(&ack, js, raw, &options, code);
  if (status == NATS_OK) sweep_->Add(subject, ack->Sequence, NowNs() + kMarkerLifeNs);
  jsPubAck_Destroy(ack);
  return status;
}

std::string BucketStore::SubjectOf(const std::string& key) const {
  return ORVA::ZeroConfig::BucketKeySubject(bucket_, key);
}

bool BucketStore::MarkedRemoval(const std::string& key, const std::string& mark) const {
  natsMsg* raw = nullptr;
  // A failed read counts as not marked, so RemoveExpired reports the failure of its publish and
  // the caller may try again.
  if (js_GetLastMsg(&raw, quick_js_.get(), stream_name_.c_str(), SubjectOf(key).c_str(), nullptr,
                    nullptr) != NATS_OK) {
    return false;
  }
  const std::unique_ptr<natsMsg, decltype(&natsMsg_Destroy)> last(raw, &natsMsg_Destroy);
  const char* carried = nullptr;
  return natsMsgHeader_Get(raw, kRemovalHeader, &carried) == NATS_OK && carried != nullptr &&
         mark == carried;
}

StreamState BucketStore::ReadStream(bool patient) const {
  StreamState state;
  jsStreamInfo* info = nullptr;
  state.status = js_GetStreamInfo(&info, patient ? js_.get() : quick_js_.get(),
                                  stream_name_.c_str(), nullptr, &state.code);
  // The figures stay 0 unless the call succeeded, so a caller must check status before it reads
  // them.
  if (state.status == NATS_OK) {
    state.created_ns = info->Created;
    state.last_sequence = info->State.LastSeq;
    state.messages = info->State.Msgs;
  }
  jsStreamInfo_Destroy(info);
  return state;
}

void BucketStore::PurgeLater(const std::string& key, std::uint64_t sequence,
                             std::int64_t created_ns) {
  // Counts from the marker's own time stamp, not from now: one made 40 s ago is already 10 s
  // overdue when it is added.
  sweep_->Add(SubjectOf(key), sequence, created_ns + kMarkerLifeNs);
}

void BucketStore::StopPurging() noexcept {
  if (sweep_) sweep_->Stop();
}

}  // namespace zeroconfig::service
