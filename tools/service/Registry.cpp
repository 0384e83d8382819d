#include "Registry.h"

#include <strings.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "BucketKey.h"
#include "Request.h"
#include "Text.h"
#include "zeroconfig/BusProtocol.h"
#include "zeroconfig/OwnerToken.h"

namespace zeroconfig::service {
namespace {

using ORVA::ZeroConfig::kRegistryBucket;

// How long a JetStream call may take, and one that must not hold up
// stopping (a look at the stream, a removal).
constexpr std::int64_t kJetStreamWaitMs = 5000;
constexpr std::int64_t kQuickWaitMs = 500;
// Making the watcher's consumer scans the bucket's stream, values and delete
// markers alike: about 2.6 s for a million on a quiet server. Its waits
// allow 10 ms for every thousand messages, the quick one at least its
// usual wait and the patient one that much past the full wait; the start
// gives the nodes as much more to arrive. The watcher's context also
// waits so long to delete the consumer when it goes.
constexpr std::int64_t kWatchWaitPerThousandMs = 10;
// The follower waits for the watcher in slices of this, so that it sees a
// request to stop at once, whatever the bus does.
constexpr auto kStopSlice = std::chrono::milliseconds(200);
constexpr auto kLoadTimeOut = std::chrono::seconds(30);
// A JetStream cluster that starts with the service takes a moment to choose
// its leader; until then the service tries again.
constexpr auto kJetStreamStartTimeOut = std::chrono::seconds(30);
constexpr auto kJetStreamRetry = std::chrono::milliseconds(250);
// How often the follower looks at the bucket's stream for a deletion, a
// new creation or a purge.
constexpr auto kLookInterval = std::chrono::seconds(1);
// Delete markers are purged once this old. A follower that may have missed
// some (away from the bus, held up or its watcher behind for longer than a
// third of it) reads the bucket afresh instead of trusting its copy.
constexpr std::int64_t kMarkerLifeNs = 30000000000;
constexpr auto kBehindLimit = std::chrono::seconds(10);
// How long a judgement on a node this instance may not have seen (another
// owner's online node, or one it does not hold) first waits for it to hold
// what the bucket holds: a change made through another instance may not
// have reached it yet.
constexpr auto kCatchUpBeforeRefusal = std::chrono::milliseconds(500);
// A removal that failed is tried again after 1 s, then 2 s, 4 s; after this
// many attempts the node is left to the bucket's age limit.
constexpr int kRemovalAttempts = 4;
constexpr std::int64_t kFirstRetryNs = 1000000000;
// The most deadlines the expiry takes in one go, so that a burst does not
// hold the registry's lock long.
constexpr std::size_t kDeadlineBatch = 256;
// A node is removed after this many TTLs without renewal.
constexpr std::int64_t kLifetimeTtls = 3;
constexpr std::int64_t kNsPerSecond = 1000000000;

// The bucket drops what nobody renewed for three of the longest TTLs even
// when no instance runs to sweep.
constexpr std::int64_t kBucketMaxAgeNs = kLifetimeTtls * kMaxTtlSeconds * kNsPerSecond;

const std::string kStreamName = std::string("KV_") + kRegistryBucket;
// The header of a delete marker that names the removal it is.
constexpr char kRemovalHeader[] = "Orva-Removal";

std::string NewRemovalMark() {
  try {
    return ORVA::ZeroConfig::NewOwnerToken();
  } catch (const std::system_error& error) {
    throw RegistryError(std::string("cannot make the instance's removal mark: ") + error.what());
  }
}

std::string SubjectOf(const std::string& key) {
  return std::string("$KV.") + kRegistryBucket + "." + key;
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

// The wait for making the watcher of a bucket whose stream holds
// `messages`, patient or quick.
std::int64_t WatchWaitMs(std::uint64_t messages, bool patient) {
  const std::int64_t scan = static_cast<std::int64_t>(messages / 1000) * kWatchWaitPerThousandMs;
  return patient ? kJetStreamWaitMs + scan : std::max(kQuickWaitMs, scan);
}

using JetStream = std::unique_ptr<jsCtx, decltype(&jsCtx_Destroy)>;

// A JetStream context over `connection` whose calls wait `wait_ms`; null when
// nats.c cannot make one.
JetStream JetStreamWaiting(natsConnection* connection, std::int64_t wait_ms) {
  jsOptions options;
  jsOptions_Init(&options);
  options.Wait = wait_ms;
  jsCtx* js = nullptr;
  if (natsConnection_JetStream(&js, connection, &options) != NATS_OK) js = nullptr;
  return JetStream(js, &jsCtx_Destroy);
}

bool Connected(natsConnection* connection) {
  return natsConnection_Status(connection) == NATS_CONN_STATUS_CONNECTED;
}

// The text of a JetStream failure, with its error code when it has one.
std::string FailureText(natsStatus status, jsErrCode code) {
  std::string text = natsStatus_GetText(status);
  if (code != 0) text += " (JetStream error " + std::to_string(static_cast<int>(code)) + ")";
  return text;
}

// The text of a failed store call, with nats.c's detail for this thread
// when it adds one (JetStream's own description, "wrong last sequence: 7").
std::string StoreFailureText(natsStatus status) {
  std::string text = natsStatus_GetText(status);
  const char* detail = nats_GetLastError(nullptr);
  if (detail != nullptr && *detail != '\0' && text != detail)
    text.append(" (").append(detail).append(")");
  return text;
}

}  // namespace

Registry::Registry(natsConnection* connection, const Log& log, RegistrySettings settings)
    : log_(log),
      settings_(std::move(settings)),
      removal_mark_(NewRemovalMark()),
      connection_(connection) {
  js_ = JetStreamWaiting(connection, kJetStreamWaitMs).release();
  quick_js_ = JetStreamWaiting(connection, kQuickWaitMs).release();
  try {
    if (js_ == nullptr || quick_js_ == nullptr) throw RegistryError("cannot reach JetStream");
    sweep_.emplace(quick_js_, kStreamName);
    const std::uint64_t messages = Open();
    follower_ = std::thread([this] { Follow(); });
    expirer_ = std::thread([this] { Expire(); });
    const auto load_limit =
        kLoadTimeOut + std::chrono::milliseconds(WatchWaitMs(messages, true) - kJetStreamWaitMs);
    std::unique_lock<std::mutex> lock(mutex_);
    if (!loaded_changed_.wait_for(lock, load_limit, [this] { return loaded_; })) {
      lock.unlock();
      throw RegistryError("the bucket's nodes did not arrive in time");
    }
  } catch (...) {
    Close();
    throw;
  }
}

Registry::~Registry() { Close(); }

natsStatus Registry::OpenBucket(jsCtx* js, kvStore** bucket) {
  natsStatus status = js_KeyValue(bucket, js, kRegistryBucket);
  if (status != NATS_NOT_FOUND) return status;
  kvConfig config;
  kvConfig_Init(&config);
  config.Bucket = kRegistryBucket;
  config.Description = "ZeroConfig: the announced nodes";
  config.History = 1;
  config.MaxValueSize = static_cast<std::int32_t>(kMaxPayloadBytes);
  config.TTL = kBucketMaxAgeNs;
  config.StorageType = js_FileStorage;
  config.Replicas = settings_.replicas;
  return js_CreateKeyValue(bucket, js, &config);
}

std::uint64_t Registry::Open() {
  const auto give_up = std::chrono::steady_clock::now() + kJetStreamStartTimeOut;
  bool waiting = false;
  for (bool retry = false;; retry = true) {
    jsAccountInfo* account = nullptr;
    jsErrCode code = static_cast<jsErrCode>(0);
    natsStatus status = js_GetAccountInfo(&account, js_, nullptr, &code);
    jsAccountInfo_Destroy(account);
    if (NoJetStream(status, code)) {
      throw RegistryError(
          "the bus has no JetStream, which --registry needs: start nats-server with -js "
          "(and -sd DIR for its store)");
    }
    if (status == NATS_OK) status = OpenBucket(js_, &kv_);
    if (status == NATS_OK) {
      status = Reread(retry);
      if (status == NATS_OK) return read_messages_;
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
  // The follower sees it within a slice of its wait.
  {
    const std::lock_guard<std::mutex> lock(stop_mutex_);
    stopping_ = true;
  }
  stop_requested_.notify_all();
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    expiring_stopped_ = true;
  }
  deadlines_changed_.notify_all();
  if (follower_.joinable()) follower_.join();
  if (expirer_.joinable()) expirer_.join();
  if (sweep_) sweep_->Stop();
  // Unsubscribed, the watcher leaves nothing for a drain of the connection
  // to wait for, even while other instances write the bucket. Without the
  // bus its messages stop anyway, and unsubscribing would wait for it.
  if (watcher_ != nullptr && Connected(connection_)) kvWatcher_Stop(watcher_);
}

void Registry::Close() noexcept {
  StopFollowing();
  kvWatcher_Destroy(watcher_);
  watcher_ = nullptr;
  kvStore_Destroy(watched_);
  watched_ = nullptr;
  jsCtx_Destroy(watching_js_);
  watching_js_ = nullptr;
  kvStore_Destroy(kv_);
  kv_ = nullptr;
  jsCtx_Destroy(quick_js_);
  quick_js_ = nullptr;
  jsCtx_Destroy(js_);
  js_ = nullptr;
}

Registry::Stored Registry::Announce(const Announced& announced) {
  const Node& node = announced.node;
  const std::string key = KeyOf(node.ServiceType, node.ServiceName);
  const std::string value = WriteAnnouncement(announced);
  // A node this instance does not hold is created: the bucket takes that
  // only while the key holds no node (nothing, or a delete marker), so of
  // two owners announcing a new name through two instances at once exactly
  // one gets it. A creation refused that way is judged again once this
  // instance has seen what the other stored.
  const auto held = [&] {
    const std::lock_guard<std::mutex> lock(mutex_);
    return Find(node.ServiceType, node.ServiceName) != nullptr;
  };
  bool caught_up = false;
  for (bool created_again = false;; created_again = true) {
    Stored stored = Stored::New;
    // The revision the write must find, so that a node another instance
    // changed meanwhile is not overwritten unseen; 0 for a new node.
    std::uint64_t expected_revision = 0;
    for (;; caught_up = true) {
      std::unique_lock<std::mutex> lock(mutex_);
      if (const Entry* entry = Find(node.ServiceType, node.ServiceName); entry != nullptr) {
        if (entry->announced.owner_digest != announced.owner_digest && IsOnline(*entry, NowNs())) {
          if (!caught_up) {
            lock.unlock();
            CatchUpBeforeJudging();
            continue;
          }
          throw RequestError(
              "the name is taken: a node of this type and name is online, announced by another "
              "owner");
        }
        stored = SameAnnouncement(entry->announced, announced) ? Stored::Renewed : Stored::Changed;
        expected_revision = entry->revision;
      } else if (ShownCount() + pending_new_ >= settings_.max_nodes) {
        throw RequestError("the registry is full (" + NodeCount(settings_.max_nodes) + ")");
      } else {
        // Held while the write is in flight, so that writes at once of new
        // nodes cannot take the registry past its bound together.
        ++pending_new_;
      }
      break;
    }
    const bool reserved = stored == Stored::New;
    const int size = static_cast<int>(value.size());
    std::uint64_t revision = 0;
    // kvStore_Create also takes a key whose last entry is a delete marker,
    // expecting the marker's revision.
    const natsStatus status =
        reserved
            ? kvStore_Create(&revision, kv_, key.c_str(), value.data(), size)
            : kvStore_Update(&revision, kv_, key.c_str(), value.data(), size, expected_revision);
    if (status != NATS_OK) {
      const std::string failure = StoreFailureText(status);
      if (reserved) {
        const std::lock_guard<std::mutex> lock(mutex_);
        --pending_new_;
      }
      if (reserved && !created_again && CatchUp(kCatchUpBeforeRefusal) && held()) {
        caught_up = true;
        continue;
      }
      throw StoreError("the registry cannot store it now: " + failure);
    }
    // Seen at once here; the watcher brings the bucket's own time stamp.
    const std::lock_guard<std::mutex> order(change_mutex_);
    std::vector<Change> changes;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (reserved) --pending_new_;
      Upsert(nodes_, Entry{announced, revision, NowNs()}, changes);
    }
    Tell(changes);
    return stored;
  }
}

bool Registry::Withdraw(const NodeName& name) {
  // The revision the removal must find: it removes the node this instance
  // judged by the owner rules, never one written meanwhile through another
  // instance (a new owner's, say), which the bucket then refuses to remove.
  std::uint64_t expected_revision = 0;
  for (bool caught_up = false;; caught_up = true) {
    std::unique_lock<std::mutex> lock(mutex_);
    const Entry* entry = Find(name.ServiceType, name.ServiceName);
    // A node not held, or held online as another owner's, may be one whose
    // latest change another instance stored and this one has not seen yet.
    const bool doubtful = entry == nullptr || (entry->announced.owner_digest != name.owner_digest &&
                                               IsOnline(*entry, NowNs()));
    if (doubtful && !caught_up) {
      lock.unlock();
      CatchUpBeforeJudging();
      continue;
    }
    if (entry == nullptr) return false;
    if (doubtful) {
      throw RequestError(
          "the node is online and another owner's: only its owner may withdraw it until it goes "
          "offline");
    }
    expected_revision = entry->revision;
    break;
  }
  const std::string key = KeyOf(name.ServiceType, name.ServiceName);
  const natsStatus status = DeleteRevision(js_, key, expected_revision, "", nullptr);
  if (status != NATS_OK) {
    throw StoreError("the registry cannot remove it now: " + StoreFailureText(status));
  }
  const std::lock_guard<std::mutex> order(change_mutex_);
  std::vector<Change> changes;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    Bury(name.ServiceType, name.ServiceName, changes);
  }
  Tell(changes);
  return true;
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

bool Registry::IsPastLifetime(const Entry& entry, std::int64_t now_ns) {
  return now_ns - entry.stamp_ns >= kLifetimeTtls * entry.announced.ttl_seconds * kNsPerSecond;
}

natsStatus Registry::DeleteRevision(jsCtx* js, const std::string& key, std::uint64_t revision,
                                    const std::string& mark, jsErrCode* code) {
  // Its marker leaves the bucket once every instance has seen it.
  // A delete marker that the bucket takes only while the node's last
  // revision is `revision`.
  const std::string subject = SubjectOf(key);
  natsMsg* raw = nullptr;
  if (const natsStatus status = natsMsg_Create(&raw, subject.c_str(), nullptr, nullptr, 0);
      status != NATS_OK) {
    return status;
  }
  const std::unique_ptr<natsMsg, decltype(&natsMsg_Destroy)> marker(raw, &natsMsg_Destroy);
  natsMsgHeader_Set(raw, "KV-Operation", "DEL");
  if (!mark.empty()) natsMsgHeader_Set(raw, kRemovalHeader, mark.c_str());
  jsPubOptions options;
  jsPubOptions_Init(&options);
  options.ExpectLastSubjectSeq = revision;
  jsPubAck* ack = nullptr;
  const natsStatus status = js_PublishMsg(&ack, js, raw, &options, code);
  if (status == NATS_OK) sweep_->Add(subject, ack->Sequence, NowNs() + kMarkerLifeNs);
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
    if (!IsPastLifetime(entry, now)) nodes.push_back(Shown(entry, now));
  }
  return nodes;
}

bool Registry::HoldsType(std::string_view service_type) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return nodes_.find(std::string(service_type)) != nodes_.end();
}

std::map<std::string, std::size_t, std::less<>> Registry::CountsByType() const {
  std::map<std::string, std::size_t, std::less<>> counts;
  const std::int64_t now = NowNs();
  const std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [service_type, named] : nodes_) {
    std::size_t count = 0;
    for (const auto& [name, entry] : named) {
      if (!IsPastLifetime(entry, now)) ++count;
    }
    if (count > 0) counts.emplace(service_type, count);
  }
  return counts;
}

void Registry::OnChange(RegistryListener listener) {
  const std::lock_guard<std::mutex> order(change_mutex_);
  listeners_.push_back(std::move(listener));
}

std::size_t Registry::size() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

Node Registry::Shown(const Entry& entry, std::int64_t now_ns) const {
  Node node = entry.announced.node;
  node.IsOnline = IsOnline(entry, now_ns);
  node.IsLocal = !settings_.host_name.empty() &&
                 strcasecmp(node.HostName.c_str(), settings_.host_name.c_str()) == 0;
  return node;
}

void Registry::Tell(const std::vector<Change>& changes) const {
  if (changes.empty()) return;
  for (const Change& change : changes) {
    for (const RegistryListener& listener : listeners_) listener(change.change, change.node);
  }
}

void Registry::Schedule(Entry& entry, std::int64_t now_ns) {
  const Phase was = entry.phase;
  const std::int64_t ttl = entry.announced.ttl_seconds * kNsPerSecond;
  const std::int64_t age = now_ns - entry.stamp_ns;
  if (age < ttl) {
    entry.phase = Phase::Online;
    deadlines_.Schedule(&entry, entry.stamp_ns + ttl);
  } else if (age < kLifetimeTtls * ttl) {
    entry.phase = Phase::Offline;
    deadlines_.Schedule(&entry, entry.stamp_ns + kLifetimeTtls * ttl);
  } else {
    entry.phase = Phase::Expiring;
    deadlines_.Schedule(&entry, now_ns);
  }
  Recount(was, entry.phase);
  deadlines_changed_.notify_one();
}

void Registry::Recount(Phase was, Phase now) noexcept {
  if (IsShown(was) && IsShown(now)) {
    states_.Move(was == Phase::Online, now == Phase::Online);
  } else if (IsShown(was)) {
    states_.Remove(was == Phase::Online);
  } else if (IsShown(now)) {
    states_.Add(now == Phase::Online);
  }
}

void Registry::Admit(Entry& entry, std::int64_t now_ns) {
  ++count_;
  entry.phase = Phase::New;
  Schedule(entry, now_ns);
}

void Registry::Upsert(Nodes& nodes, Entry entry, std::vector<Change>& changes) {
  const bool live = &nodes == &nodes_;
  if (live && !buried_.empty()) {
    const auto grave =
        buried_.find(KeyOf(entry.announced.node.ServiceType, entry.announced.node.ServiceName));
    if (grave != buried_.end() && entry.revision <= grave->second) return;
  }
  auto& of_type = nodes[entry.announced.node.ServiceType];
  const auto [known, inserted] = of_type.try_emplace(entry.announced.node.ServiceName);
  Entry& held = known->second;
  if (!inserted && held.revision > entry.revision) return;
  if (!live) {
    held = std::move(entry);
    return;
  }
  const std::int64_t now = NowNs();
  const Phase was = held.phase;
  const bool same = !inserted && SameAnnouncement(held.announced, entry.announced);
  held = std::move(entry);
  highest_revision_ = std::max(highest_revision_, held.revision);
  if (inserted) {
    Admit(held, now);
  } else {
    // Counted in its old state, which Schedule moves it from.
    held.phase = was;
    Schedule(held, now);
  }
  // Told as the watchers saw it: a node past its three TTLs was told gone.
  const bool was_shown = !inserted && IsShown(was);
  if (!IsShown(held.phase)) {
    if (was_shown) changes.push_back({RegistryChange::Removed, Shown(held, now)});
  } else if (!was_shown) {
    changes.push_back({RegistryChange::Added, Shown(held, now)});
  } else if (!same) {
    changes.push_back({RegistryChange::Changed, Shown(held, now)});
  } else if (was != Phase::Online && held.phase == Phase::Online) {
    changes.push_back({RegistryChange::Online, Shown(held, now)});
  }
}

void Registry::Erase(Nodes& nodes, std::string_view service_type, std::string_view service_name,
                     std::vector<Change>& changes) {
  const auto type = nodes.find(std::string(service_type));
  if (type == nodes.end()) return;
  const auto known = type->second.find(service_name);
  if (known == type->second.end()) return;
  if (&nodes == &nodes_) {
    deadlines_.Cancel(&known->second);
    --count_;
    // One past its three TTLs has been told gone and counts nowhere.
    if (IsShown(known->second.phase)) {
      Recount(known->second.phase, Phase::New);
      Node node = Shown(known->second, NowNs());
      node.IsOnline = false;
      changes.push_back({RegistryChange::Removed, std::move(node)});
    }
  }
  type->second.erase(known);
  if (type->second.empty()) nodes.erase(type);
}

void Registry::Bury(std::string_view service_type, std::string_view service_name,
                    std::vector<Change>& changes) {
  const Entry* entry = Find(service_type, service_name);
  if (entry == nullptr) return;
  buried_[KeyOf(service_type, service_name)] = entry->revision;
  Erase(nodes_, service_type, service_name, changes);
}

std::optional<Registry::WatchedEntry> Registry::Decode(kvEntry* entry) {
  WatchedEntry watched;
  watched.key = kvEntry_Key(entry);
  if (!NameOfKey(watched.key, watched.service_type, watched.service_name)) return std::nullopt;
  watched.revision = kvEntry_Revision(entry);
  watched.created_ns = kvEntry_Created(entry);
  if (kvEntry_Operation(entry) != kvOp_Put) {
    watched.removal = true;
    return watched;
  }
  try {
    watched.announced =
        ReadStoredAnnouncement(std::string_view(static_cast<const char*>(kvEntry_Value(entry)),
                                                static_cast<std::size_t>(kvEntry_ValueLen(entry))));
    if (watched.announced.node.ServiceType != watched.service_type ||
        watched.announced.node.ServiceName != watched.service_name) {
      watched.fault = "its key names another node";
    }
  } catch (const RequestError& error) {
    watched.fault = error.what();
  }
  return watched;
}

void Registry::Apply(WatchedEntry entry, std::vector<Change>& changes) {
  const std::string& key = entry.key;
  const std::string& service_type = entry.service_type;
  const std::string& service_name = entry.service_name;
  const std::uint64_t revision = entry.revision;
  Nodes& nodes = staging_ ? *staging_ : nodes_;
  // Removes what the bucket no longer holds in a readable form.
  const auto remove_older = [&] {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto type = nodes.find(service_type);
    if (type == nodes.end()) return;
    const auto known = type->second.find(service_name);
    if (known != type->second.end() && known->second.revision <= revision) {
      Erase(nodes, service_type, service_name, changes);
    }
  };
  if (entry.removal) {
    // A marker found in the bucket read afresh may be an instance's that
    // is gone: it is purged here too.
    if (staging_) sweep_->Add(SubjectOf(key), revision, entry.created_ns + kMarkerLifeNs);
    unreadable_.erase(key);
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (const auto grave = buried_.find(key);
          grave != buried_.end() && grave->second < revision) {
        buried_.erase(grave);
      }
    }
    remove_older();
    return;
  }
  if (!entry.fault.empty()) {
    // Logged once for each value: the next look at the key is its next write.
    const auto [seen, first] = unreadable_.try_emplace(key, revision);
    if (first || seen->second != revision) {
      seen->second = revision;
      log_.Warning("the bucket holds an unreadable node " + LogName(service_type, service_name) +
                   " (" + entry.fault + "); ignored");
    }
    remove_older();
    return;
  }
  unreadable_.erase(key);
  const std::lock_guard<std::mutex> lock(mutex_);
  Upsert(nodes, Entry{std::move(entry.announced), revision, entry.created_ns}, changes);
}

void Registry::TakeStaging(std::vector<Change>& changes) {
  const std::int64_t now = NowNs();
  const std::lock_guard<std::mutex> lock(mutex_);
  Nodes& fresh = *staging_;
  // Told as the watchers see it: a node past its three TTLs is not there.
  for (const auto& [type, of_type] : nodes_) {
    const auto fresh_type = fresh.find(type);
    for (const auto& [name, entry] : of_type) {
      if (!IsShown(entry.phase)) continue;
      const auto found =
          fresh_type == fresh.end() ? NodesOfType::const_iterator() : fresh_type->second.find(name);
      if (fresh_type == fresh.end() || found == fresh_type->second.end() ||
          IsPastLifetime(found->second, now)) {
        Node node = Shown(entry, now);
        node.IsOnline = false;
        changes.push_back({RegistryChange::Removed, std::move(node)});
      }
    }
  }
  for (const auto& [type, of_type] : fresh) {
    const auto old_type = nodes_.find(type);
    for (const auto& [name, entry] : of_type) {
      if (IsPastLifetime(entry, now)) continue;
      const auto old =
          old_type == nodes_.end() ? NodesOfType::const_iterator() : old_type->second.find(name);
      if (old_type == nodes_.end() || old == old_type->second.end() ||
          !IsShown(old->second.phase)) {
        changes.push_back({RegistryChange::Added, Shown(entry, now)});
      } else if (!SameAnnouncement(old->second.announced, entry.announced)) {
        changes.push_back({RegistryChange::Changed, Shown(entry, now)});
      }
    }
  }
  nodes_.swap(fresh);
  staging_.reset();
  buried_.clear();
  deadlines_.Clear();
  count_ = 0;
  states_.Clear();
  highest_revision_ = 0;
  for (auto& [type, of_type] : nodes_) {
    for (auto& [name, entry] : of_type) {
      highest_revision_ = std::max(highest_revision_, entry.revision);
      Admit(entry, now);
    }
  }
  loaded_ = true;
  loaded_changed_.notify_all();
}

void Registry::Cover(std::uint64_t sequence) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    covered_ = sequence;
  }
  covered_changed_.notify_all();
}

void Registry::CatchUpBeforeJudging() const {
  if (!CatchUp(kCatchUpBeforeRefusal)) {
    throw StoreError("its copy of the bucket is behind, so it cannot judge the node now");
  }
}

bool Registry::CatchUp(std::chrono::milliseconds limit) const {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  jsStreamInfo* info = nullptr;
  if (js_GetStreamInfo(&info, quick_js_, kStreamName.c_str(), nullptr, nullptr) != NATS_OK) {
    return false;
  }
  const std::uint64_t last = info->State.LastSeq;
  jsStreamInfo_Destroy(info);
  std::unique_lock<std::mutex> lock(mutex_);
  return covered_changed_.wait_until(lock, give_up, [&] { return covered_ >= last; });
}

natsStatus Registry::Reread(bool patient) {
  Cover(0);
  kvWatcher_Destroy(watcher_);
  watcher_ = nullptr;
  kvStore_Destroy(watched_);
  watched_ = nullptr;
  jsCtx_Destroy(watching_js_);
  watching_js_ = nullptr;
  staging_.reset();
  stream_ = StreamMark{};
  brought_ = 0;
  looked_arrivals_.reset();
  behind_ = nullptr;
  read_messages_ = 0;
  if (stopping_) return NATS_ILLEGAL_STATE;
  if (!Connected(connection_)) return NATS_CONNECTION_DISCONNECTED;
  jsCtx* const asking = patient ? js_ : quick_js_;
  reread_step_ = "reading the stream's state";
  jsStreamInfo* info = nullptr;
  // Read before the watcher starts: whatever comes after, it brings. A
  // bucket not there yet is created below.
  if (js_GetStreamInfo(&info, asking, kStreamName.c_str(), nullptr, nullptr) == NATS_OK) {
    stream_ = StreamMark{info->Created, true, info->State.LastSeq, info->State.LastSeq, 0};
    read_messages_ = info->State.Msgs;
  }
  jsStreamInfo_Destroy(info);
  // The watcher's handle waits as its consumer's creation may, which grows
  // with the stream when patient.
  watching_js_ = JetStreamWaiting(connection_, WatchWaitMs(read_messages_, patient)).release();
  if (watching_js_ == nullptr) return NATS_NO_MEMORY;
  reread_step_ = "opening the bucket";
  natsStatus status = OpenBucket(watching_js_, &watched_);
  if (status != NATS_OK) return status;
  kvWatchOptions options;
  kvWatchOptions_Init(&options);
  reread_step_ = "starting the watcher";
  status = kvStore_WatchAll(&watcher_, watched_, &options);
  if (status != NATS_OK) return status;
  staging_.emplace();
  return NATS_OK;
}

bool Registry::ReadStalled() {
  const bool stalled = looked_arrivals_ && *looked_arrivals_ == arrivals_;
  looked_arrivals_ = arrivals_;
  if (stalled) {
    log_.Warning(std::string("the reading of the bucket ") + kRegistryBucket +
                 " stopped; reading it afresh");
  }
  return stalled;
}

bool Registry::BucketChanged() {
  if (!Connected(connection_)) return false;
  // What this instance holds is read before the stream's state is asked for:
  // writes acknowledged in between then only raise the stream's figures, and
  // cannot make a healthy bucket look purged or set back.
  std::size_t held = 0;
  std::uint64_t highest = 0;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    held = count_;
    highest = highest_revision_;
  }
  jsStreamInfo* info = nullptr;
  jsErrCode code = static_cast<jsErrCode>(0);
  const natsStatus status = js_GetStreamInfo(&info, quick_js_, kStreamName.c_str(), nullptr, &code);
  const std::unique_ptr<jsStreamInfo, decltype(&jsStreamInfo_Destroy)> owned(info,
                                                                             &jsStreamInfo_Destroy);
  if (status == NATS_NOT_FOUND || code == JSStreamNotFoundErr) {
    log_.Warning(std::string("the bucket ") + kRegistryBucket +
                 " is gone; creating it anew and reading it");
    return true;
  }
  if (status != NATS_OK) return false;
  if (!stream_.known) {
    // Where the stream stood when the watcher started is not known: none of
    // it counts as brought until the watcher brings it.
    stream_ = StreamMark{info->Created, true, 0, info->State.LastSeq, brought_};
    return false;
  }
  // A watcher whose consumer went with a server, and was not made anew,
  // brings nothing more and reports no error: it is found out when a
  // revision the stream held at the last look has still not come, and
  // nothing else came meanwhile either (a watcher that is only behind
  // makes progress).
  const bool stalled = stream_.looked_seq > stream_.start_seq && brought_ < stream_.looked_seq &&
                       brought_ == stream_.looked_brought;
  stream_.looked_seq = info->State.LastSeq;
  stream_.looked_brought = brought_;
  std::string what;
  if (info->Created != stream_.created_ns) {
    what = "was created anew";
  } else if (info->State.Msgs < held) {
    what = "was purged";
  } else if (info->State.LastSeq < highest) {
    what = "went back to an earlier revision";
  } else if (stalled) {
    log_.Warning(std::string("the watch of the bucket ") + kRegistryBucket +
                 " stopped bringing its changes; reading it afresh");
    return true;
  } else {
    return false;
  }
  log_.Warning(std::string("the bucket ") + kRegistryBucket + " " + what + "; reading it afresh");
  return true;
}

void Registry::Follow() {
  std::vector<Change> changes;
  auto next_look = std::chrono::steady_clock::now() + kLookInterval;
  for (;;) {
    if (stopping_) return;
    if (watcher_ == nullptr) {
      // A read afresh that failed (the bus away, JetStream busy): later.
      std::unique_lock<std::mutex> lock(stop_mutex_);
      if (stop_requested_.wait_for(lock, kLookInterval, [this] { return stopping_.load(); })) {
        return;
      }
      lock.unlock();
      // After a quick try that failed, JetStream is given the patient wait:
      // a cluster that has just lost a server, or a large bucket, may take
      // longer than a quick call allows to make a consumer, every time.
      const natsStatus status = Reread(reread_failing_);
      if (status != NATS_OK && !reread_failing_) {
        log_.Warning(std::string("cannot read the bucket afresh: ") + reread_step_ + " failed (" +
                     natsStatus_GetText(status) + "); trying again every second");
      }
      reread_failing_ = status != NATS_OK;
      continue;
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::min<std::chrono::steady_clock::duration>(next_look - std::chrono::steady_clock::now(),
                                                      kStopSlice));
    kvEntry* entry = nullptr;
    const natsStatus status =
        kvWatcher_Next(&entry, watcher_, std::max<std::int64_t>(1, wait.count()));
    if (status == NATS_OK) {
      // A null entry marks the end of the bucket's initial values.
      const bool read_whole = entry == nullptr;
      std::optional<WatchedEntry> watched;
      ++arrivals_;
      if (!read_whole) {
        // Every entry counts as brought, one of a key that names no node too.
        brought_ = std::max(brought_, kvEntry_Revision(entry));
        // A change that comes long after it was made: markers made since
        // may be purged before the watcher gets to them.
        if (!staging_ &&
            NowNs() - kvEntry_Created(entry) > std::chrono::nanoseconds(kBehindLimit).count()) {
          behind_ = "its watcher fell behind";
        }
        watched = Decode(entry);
        kvEntry_Destroy(entry);
      }
      const std::lock_guard<std::mutex> order(change_mutex_);
      if (read_whole) {
        if (staging_) TakeStaging(changes);
      } else if (watched) {
        Apply(std::move(*watched), changes);
      }
      Tell(changes);
      changes.clear();
      // Once read whole, the nodes held are the bucket's up to what the
      // watcher brought, and at least up to where the stream stood when
      // the watcher started.
      if (!staging_) Cover(std::max(brought_, stream_.start_seq));
    } else if (status != NATS_TIMEOUT) {
      if (stopping_ || natsConnection_IsClosed(connection_)) return;
      log_.Warning(std::string("lost the watch of the bucket (") + natsStatus_GetText(status) +
                   "); reading it afresh");
      Reread(false);
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= next_look) {
      // A look far later than due: this process or thread stood still.
      if (now - next_look > kBehindLimit) behind_ = "it was held up";
      next_look = now + kLookInterval;
      if (!Connected(connection_)) {
        if (!away_since_) away_since_ = now;
      } else if (away_since_) {
        if (now - *away_since_ > kBehindLimit) behind_ = "it was away from the bus";
        away_since_.reset();
      }
      if (watcher_ != nullptr && !staging_ && behind_ != nullptr && Connected(connection_)) {
        log_.Warning(std::string("the registry may have missed removals (") + behind_ +
                     "); reading the bucket afresh");
        Reread(false);
      } else if (watcher_ != nullptr && (staging_ ? ReadStalled() : BucketChanged())) {
        Reread(false);
      }
    }
  }
}

bool Registry::MarkedRemoval(const std::string& key, const std::string& mark) const {
  natsMsg* raw = nullptr;
  if (js_GetLastMsg(&raw, quick_js_, kStreamName.c_str(), SubjectOf(key).c_str(), nullptr,
                    nullptr) != NATS_OK) {
    return false;
  }
  const std::unique_ptr<natsMsg, decltype(&natsMsg_Destroy)> last(raw, &natsMsg_Destroy);
  const char* carried = nullptr;
  return natsMsgHeader_Get(raw, kRemovalHeader, &carried) == NATS_OK && carried != nullptr &&
         mark == carried;
}

std::string Registry::SendRemoval(const Doomed& doomed) {
  // A renewal or another instance's removal in between makes it fail,
  // harmlessly.
  const std::string key = KeyOf(doomed.service_type, doomed.service_name);
  const std::string mark = removal_mark_ + " " + std::to_string(doomed.revision);
  jsErrCode code = static_cast<jsErrCode>(0);
  const natsStatus status = DeleteRevision(quick_js_, key, doomed.revision, mark, &code);
  if (status == NATS_OK) return std::string();
  // The marker may have been stored although its acknowledgement was lost
  // (a time-out under load, a server gone): then the removal is done, and
  // this instance's.
  if (MarkedRemoval(key, mark)) return std::string();
  return FailureText(status, code);
}

void Registry::RemovalDone(const Doomed& doomed, const std::string& reason,
                           std::vector<Change>& changes) {
  const std::string label = LogName(doomed.service_type, doomed.service_name);
  // The watcher may have brought the removal already.
  if (reason.empty()) {
    log_.Event("expired " + label + ": not renewed for " +
               std::to_string(kLifetimeTtls * doomed.ttl_seconds) + " s");
  }
  const auto type = nodes_.find(doomed.service_type);
  if (type == nodes_.end()) return;
  const auto known = type->second.find(doomed.service_name);
  // Renewed or removed meanwhile: the watcher brought it.
  if (known == type->second.end() || known->second.revision != doomed.revision) return;
  if (reason.empty()) {
    Bury(doomed.service_type, doomed.service_name, changes);
    return;
  }
  Entry& entry = known->second;
  if (++entry.failed_removals >= kRemovalAttempts) {
    entry.phase = Phase::Abandoned;
    log_.Warning("cannot remove the expired node " + label + " (" + reason + ") after " +
                 std::to_string(kRemovalAttempts) +
                 " attempts; it is gone from the answers and the watches, and left in the "
                 "bucket until its age limit");
    return;
  }
  deadlines_.Schedule(&entry, NowNs() + (kFirstRetryNs << (entry.failed_removals - 1)));
}

void Registry::Expire() {
  std::vector<Change> changes;
  std::vector<Doomed> doomed;
  std::unique_lock<std::mutex> lock(mutex_);
  while (!expiring_stopped_) {
    // Without the bus nothing can be removed: wait for it rather than
    // count failures.
    if (!Connected(connection_)) {
      deadlines_changed_.wait_for(lock, kJetStreamRetry);
      continue;
    }
    const std::optional<std::int64_t> next = deadlines_.NextDue();
    const std::int64_t now = NowNs();
    if (!next) {
      deadlines_changed_.wait(lock);
      continue;
    }
    if (*next > now) {
      // Woken at the latest each second, in case the clock was set.
      deadlines_changed_.wait_for(lock, std::min<std::chrono::nanoseconds>(
                                            std::chrono::nanoseconds(*next - now), kLookInterval));
      continue;
    }
    // Changes are applied and told under change_mutex_, taken first.
    lock.unlock();
    {
      const std::lock_guard<std::mutex> order(change_mutex_);
      lock.lock();
      const std::int64_t taken_at = NowNs();
      for (Entry* entry : deadlines_.TakeDue(taken_at, kDeadlineBatch)) {
        if (entry->phase == Phase::Online) {
          changes.push_back({RegistryChange::Offline, Shown(*entry, taken_at)});
          Schedule(*entry, taken_at);
          continue;
        }
        if (IsShown(entry->phase)) {
          // Past its three TTLs: gone for the answers, the watchers and the
          // counts now, whether or not the bucket takes the removal.
          Node node = Shown(*entry, taken_at);
          node.IsOnline = false;
          changes.push_back({RegistryChange::Removed, std::move(node)});
          Recount(entry->phase, Phase::Expiring);
        }
        entry->phase = Phase::Expiring;
        doomed.push_back({entry->announced.node.ServiceType, entry->announced.node.ServiceName,
                          entry->revision, entry->announced.ttl_seconds});
      }
      lock.unlock();
      Tell(changes);
      changes.clear();
    }
    for (const Doomed& node : doomed) {
      const std::string reason = SendRemoval(node);
      const std::lock_guard<std::mutex> order(change_mutex_);
      lock.lock();
      RemovalDone(node, reason, changes);
      const bool stopped = expiring_stopped_;
      lock.unlock();
      Tell(changes);
      changes.clear();
      if (stopped) break;
    }
    doomed.clear();
    lock.lock();
  }
}

}  // namespace zeroconfig::service
