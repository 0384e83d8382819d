#include "Registry.h"

#include <strings.h>

#include <algorithm>
#include <utility>

#include "Request.h"
#include "Text.h"
#include "zeroconfig/BusProtocol.h"

namespace zeroconfig::service {
namespace {

using ORVA::ZeroConfig::kRegistryBucket;

// How long a JetStream call may take, how long the start may wait for the
// bucket's nodes, and how often the follower looks for expired nodes.
constexpr std::int64_t kJetStreamWaitMs = 5000;
constexpr auto kLoadTimeOut = std::chrono::seconds(30);
// A JetStream cluster that starts with the service takes a moment to choose
// its leader; until then the service tries again.
constexpr auto kJetStreamStartTimeOut = std::chrono::seconds(30);
constexpr auto kJetStreamRetry = std::chrono::milliseconds(250);
constexpr std::int64_t kSweepIntervalMs = 250;
// A node is removed after this many TTLs without renewal.
constexpr std::int64_t kLifetimeTtls = 3;
constexpr std::int64_t kNsPerSecond = 1000000000;

// The bucket drops what nobody renewed for three of the longest TTLs even
// when no instance runs to sweep.
constexpr std::int64_t kBucketMaxAgeNs = kLifetimeTtls * kMaxTtlSeconds * kNsPerSecond;

constexpr char kHex[] = "0123456789abcdef";

// A bucket key holds only letters, digits and a few marks, so the type and
// the name go into it in hexadecimal: "<type>.<name>".
std::string KeyOf(std::string_view service_type, std::string_view service_name) {
  std::string key;
  key.reserve(2 * (service_type.size() + service_name.size()) + 1);
  const auto append = [&key](std::string_view text) {
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      key += kHex[byte >> 4];
      key += kHex[byte & 0xF];
    }
  };
  append(service_type);
  key += '.';
  append(service_name);
  return key;
}

// The inverse of KeyOf; false for a key it did not make.
bool NameOfKey(std::string_view key, std::string& service_type, std::string& service_name) {
  const auto decode = [](std::string_view hex, std::string& text) {
    if (hex.size() % 2 != 0) return false;
    text.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
      const char* high = std::find(kHex, kHex + 16, hex[i]);
      const char* low = std::find(kHex, kHex + 16, hex[i + 1]);
      if (high == kHex + 16 || low == kHex + 16) return false;
      text += static_cast<char>(((high - kHex) << 4) | (low - kHex));
    }
    return true;
  };
  const std::size_t dot = key.find('.');
  return dot != std::string_view::npos && decode(key.substr(0, dot), service_type) &&
         decode(key.substr(dot + 1), service_name);
}

bool SameAnnouncement(const Announced& a, const Announced& b) {
  const Node& x = a.node;
  const Node& y = b.node;
  return a.ttl_seconds == b.ttl_seconds && a.owner_digest == b.owner_digest &&
         x.DisplayText == y.DisplayText && x.HostName == y.HostName && x.IPAddress == y.IPAddress &&
         x.TCPPort == y.TCPPort && x.JSON == y.JSON;
}

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// True when the outcome of a JetStream call says the bus has none.
bool NoJetStream(natsStatus status, jsErrCode code) {
  return code == JSNotEnabledErr || code == JSNotEnabledForAccountErr ||
         status == NATS_NO_RESPONDERS;
}

void Check(std::string_view what, natsStatus status) {
  if (status != NATS_OK) throw RegistryError(std::string(what) + ": " + natsStatus_GetText(status));
}

}  // namespace

Registry::Registry(natsConnection* connection, const Log& log, RegistrySettings settings)
    : log_(log), settings_(std::move(settings)) {
  jsOptions options;
  jsOptions_Init(&options);
  options.Wait = kJetStreamWaitMs;
  Check("cannot reach JetStream", natsConnection_JetStream(&js_, connection, &options));
  try {
    Open();
    follower_ = std::thread([this] { Follow(); });
    std::unique_lock<std::mutex> lock(mutex_);
    if (!loaded_changed_.wait_for(lock, kLoadTimeOut, [this] { return loaded_; })) {
      lock.unlock();
      throw RegistryError("the bucket's nodes did not arrive in time");
    }
  } catch (...) {
    Close();
    throw;
  }
}

Registry::~Registry() { Close(); }

void Registry::Open() {
  const auto give_up = std::chrono::steady_clock::now() + kJetStreamStartTimeOut;
  bool waiting = false;
  for (;;) {
    jsAccountInfo* account = nullptr;
    jsErrCode code = static_cast<jsErrCode>(0);
    natsStatus status = js_GetAccountInfo(&account, js_, nullptr, &code);
    jsAccountInfo_Destroy(account);
    if (NoJetStream(status, code)) {
      throw RegistryError(
          "the bus has no JetStream, which --registry needs: start nats-server with -js "
          "(and -sd DIR for its store)");
    }
    if (status == NATS_OK) status = js_KeyValue(&kv_, js_, kRegistryBucket);
    if (status == NATS_NOT_FOUND) {
      kvConfig config;
      kvConfig_Init(&config);
      config.Bucket = kRegistryBucket;
      config.Description = "ZeroConfig: the announced nodes";
      config.History = 1;
      config.MaxValueSize = static_cast<std::int32_t>(kMaxPayloadBytes);
      config.TTL = kBucketMaxAgeNs;
      config.StorageType = js_FileStorage;
      config.Replicas = settings_.replicas;
      status = js_CreateKeyValue(&kv_, js_, &config);
    }
    if (status == NATS_OK) {
      kvWatchOptions watch;
      kvWatchOptions_Init(&watch);
      status = kvStore_WatchAll(&watcher_, kv_, &watch);
      if (status == NATS_OK) return;
      kvStore_Destroy(kv_);
      kv_ = nullptr;
    }
    if (std::chrono::steady_clock::now() > give_up) {
      Check(std::string("cannot open and watch the bucket ") + kRegistryBucket, status);
    }
    if (!waiting) {
      log_.Warning(std::string("JetStream is not ready (") + natsStatus_GetText(status) +
                   "); trying again");
      waiting = true;
    }
    std::this_thread::sleep_for(kJetStreamRetry);
  }
}

void Registry::StopFollowing() noexcept {
  if (watcher_ != nullptr) kvWatcher_Stop(watcher_);
  if (follower_.joinable()) follower_.join();
}

void Registry::Close() noexcept {
  StopFollowing();
  kvWatcher_Destroy(watcher_);
  watcher_ = nullptr;
  kvStore_Destroy(kv_);
  kv_ = nullptr;
  jsCtx_Destroy(js_);
  js_ = nullptr;
}

Registry::Stored Registry::Announce(const Announced& announced) {
  const Node& node = announced.node;
  Stored stored = Stored::New;
  // The revision the write must find, so that a node another instance
  // changed meanwhile is not overwritten unseen; 0 for a new node.
  std::uint64_t expected_revision = 0;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (const Entry* entry = Find(node.ServiceType, node.ServiceName); entry != nullptr) {
      if (entry->announced.owner_digest != announced.owner_digest && IsOnline(*entry, NowNs())) {
        throw RequestError(
            "the name is taken: a node of this type and name is online, announced by another "
            "owner");
      }
      stored = SameAnnouncement(entry->announced, announced) ? Stored::Renewed : Stored::Changed;
      expected_revision = entry->revision;
    } else if (count_ >= settings_.max_nodes) {
      throw RequestError("the registry is full (" + NodeCount(settings_.max_nodes) + ")");
    }
  }
  const std::string key = KeyOf(node.ServiceType, node.ServiceName);
  const std::string value = WriteAnnouncement(announced);
  std::uint64_t revision = 0;
  const natsStatus status =
      expected_revision == 0
          ? kvStore_Put(&revision, kv_, key.c_str(), value.data(), static_cast<int>(value.size()))
          : kvStore_Update(&revision, kv_, key.c_str(), value.data(),
                           static_cast<int>(value.size()), expected_revision);
  if (status != NATS_OK) {
    throw StoreError(std::string("the registry cannot store it now: ") +
                     natsStatus_GetText(status));
  }
  // Seen at once here; the watcher brings the bucket's own time stamp.
  const std::lock_guard<std::mutex> lock(mutex_);
  auto& of_type = nodes_[node.ServiceType];
  const auto [entry, inserted] = of_type.try_emplace(node.ServiceName);
  if (inserted) ++count_;
  if (inserted || entry->second.revision < revision) {
    entry->second = Entry{announced, revision, NowNs()};
  }
  return stored;
}

bool Registry::Withdraw(const NodeName& name) {
  bool known = false;
  // The revision a withdrawal by another than the owner must find: it
  // removes an offline node only if nobody renewed it meanwhile.
  std::uint64_t expected_revision = 0;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (const Entry* entry = Find(name.ServiceType, name.ServiceName); entry != nullptr) {
      known = true;
      if (entry->announced.owner_digest != name.owner_digest) {
        if (IsOnline(*entry, NowNs())) {
          throw RequestError(
              "the node is online and another owner's: only its owner may withdraw it until "
              "it goes offline");
        }
        expected_revision = entry->revision;
      }
    }
  }
  const std::string key = KeyOf(name.ServiceType, name.ServiceName);
  const natsStatus status = expected_revision == 0 ? kvStore_Delete(kv_, key.c_str())
                                                   : DeleteRevision(key, expected_revision);
  if (status != NATS_OK) {
    throw StoreError(std::string("the registry cannot remove it now: ") +
                     natsStatus_GetText(status));
  }
  const std::lock_guard<std::mutex> lock(mutex_);
  if (const auto type = nodes_.find(name.ServiceType); type != nodes_.end()) {
    count_ -= type->second.erase(name.ServiceName);
    if (type->second.empty()) nodes_.erase(type);
  }
  return known;
}

const Registry::Entry* Registry::Find(std::string_view service_type,
                                      std::string_view service_name) const {
  const auto type = nodes_.find(std::string(service_type));
  if (type == nodes_.end()) return nullptr;
  const auto entry = type->second.find(service_name);
  return entry == type->second.end() ? nullptr : &entry->second;
}

bool Registry::IsOnline(const Entry& entry, std::int64_t now_ns) {
  return now_ns - entry.stamp_ns < entry.announced.ttl_seconds * kNsPerSecond;
}

natsStatus Registry::DeleteRevision(const std::string& key, std::uint64_t revision) {
  // A delete marker that the bucket takes only while the node's last
  // revision is `revision`.
  const std::string subject = std::string("$KV.") + kRegistryBucket + "." + key;
  natsMsg* raw = nullptr;
  if (const natsStatus status = natsMsg_Create(&raw, subject.c_str(), nullptr, nullptr, 0);
      status != NATS_OK) {
    return status;
  }
  const std::unique_ptr<natsMsg, decltype(&natsMsg_Destroy)> marker(raw, &natsMsg_Destroy);
  natsMsgHeader_Set(raw, "KV-Operation", "DEL");
  jsPubOptions options;
  jsPubOptions_Init(&options);
  options.ExpectLastSubjectSeq = revision;
  jsPubAck* ack = nullptr;
  jsErrCode code = static_cast<jsErrCode>(0);
  const natsStatus status = js_PublishMsg(&ack, js_, raw, &options, &code);
  jsPubAck_Destroy(ack);
  return status;
}

std::vector<Node> Registry::NodesOf(std::string_view service_type) const {
  std::vector<Node> nodes;
  const std::int64_t now = NowNs();
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto type = nodes_.find(std::string(service_type));
  if (type == nodes_.end()) return nodes;
  nodes.reserve(type->second.size());
  for (const auto& [name, entry] : type->second) {
    const std::int64_t age = now - entry.stamp_ns;
    const std::int64_t ttl = entry.announced.ttl_seconds * kNsPerSecond;
    if (age >= kLifetimeTtls * ttl) continue;
    Node& node = nodes.emplace_back(entry.announced.node);
    node.IsOnline = age < ttl;
    node.IsLocal = !settings_.host_name.empty() &&
                   strcasecmp(node.HostName.c_str(), settings_.host_name.c_str()) == 0;
  }
  return nodes;
}

std::map<std::string, std::size_t, std::less<>> Registry::CountsByType() const {
  std::map<std::string, std::size_t, std::less<>> counts;
  const std::int64_t now = NowNs();
  const std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [service_type, named] : nodes_) {
    std::size_t count = 0;
    for (const auto& [name, entry] : named) {
      const std::int64_t ttl = entry.announced.ttl_seconds * kNsPerSecond;
      if (now - entry.stamp_ns < kLifetimeTtls * ttl) ++count;
    }
    if (count > 0) counts.emplace(service_type, count);
  }
  return counts;
}

std::size_t Registry::size() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

void Registry::Apply(kvEntry* entry) {
  std::string service_type;
  std::string service_name;
  if (!NameOfKey(kvEntry_Key(entry), service_type, service_name)) return;
  const std::uint64_t revision = kvEntry_Revision(entry);
  if (kvEntry_Operation(entry) != kvOp_Put) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto type = nodes_.find(service_type);
    if (type == nodes_.end()) return;
    const auto known = type->second.find(service_name);
    if (known == type->second.end() || known->second.revision > revision) return;
    type->second.erase(known);
    --count_;
    if (type->second.empty()) nodes_.erase(type);
    return;
  }
  Announced announced;
  try {
    announced =
        ReadStoredAnnouncement(std::string_view(static_cast<const char*>(kvEntry_Value(entry)),
                                                static_cast<std::size_t>(kvEntry_ValueLen(entry))));
  } catch (const RequestError& error) {
    log_.Warning("the bucket holds an unreadable node " + LogName(service_type, service_name) +
                 " (" + error.what() + "); ignored");
    return;
  }
  if (announced.node.ServiceType != service_type || announced.node.ServiceName != service_name) {
    return;
  }
  const std::lock_guard<std::mutex> lock(mutex_);
  auto& of_type = nodes_[service_type];
  const auto [known, inserted] = of_type.try_emplace(service_name);
  if (inserted) ++count_;
  if (inserted || known->second.revision <= revision) {
    known->second = Entry{std::move(announced), revision, kvEntry_Created(entry)};
  }
}

void Registry::Sweep() {
  struct Expired {
    std::string key;
    std::string label;
    std::uint64_t revision;
    std::int64_t ttl_seconds;
  };
  std::vector<Expired> expired;
  const std::int64_t now = NowNs();
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [type, of_type] : nodes_) {
      for (const auto& [name, entry] : of_type) {
        if (now - entry.stamp_ns >= kLifetimeTtls * entry.announced.ttl_seconds * kNsPerSecond) {
          expired.push_back({KeyOf(type, name), LogName(type, name), entry.revision,
                             entry.announced.ttl_seconds});
        }
      }
    }
  }
  for (const Expired& node : expired) {
    // A renewal or another instance's removal in between makes the delete
    // fail, harmlessly.
    if (DeleteRevision(node.key, node.revision) == NATS_OK) {
      log_.Event("expired " + node.label + ": not renewed for " +
                 std::to_string(kLifetimeTtls * node.ttl_seconds) + " s");
    }
  }
}

void Registry::Follow() {
  auto last_sweep = std::chrono::steady_clock::now();
  for (;;) {
    kvEntry* entry = nullptr;
    const natsStatus status = kvWatcher_Next(&entry, watcher_, kSweepIntervalMs);
    if (status == NATS_OK && entry == nullptr) {
      const std::lock_guard<std::mutex> lock(mutex_);
      loaded_ = true;
      loaded_changed_.notify_all();
    } else if (status == NATS_OK) {
      Apply(entry);
      kvEntry_Destroy(entry);
    } else if (status != NATS_TIMEOUT) {
      return;  // stopped, or the connection is closed for good
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - last_sweep >= std::chrono::milliseconds(kSweepIntervalMs)) {
      last_sweep = now;
      bool loaded = false;
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        loaded = loaded_;
      }
      if (loaded) Sweep();
    }
  }
}

}  // namespace zeroconfig::service
