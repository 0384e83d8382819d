#include "WatchFeed.h"

#include <algorithm>
#include <chrono>
#include <cstddef>

#include "AnnouncementRequest.h"
#include "Answer.h"
#include "protocol/BusProtocol.h"
#include "protocol/MessageShapes.h"
#include "protocol/RandomId.h"
#include "protocol/SameNode.h"

namespace zeroconfig::service {
namespace {

using ORVA::ZeroConfig::kWatchBeatMs;
using ORVA::ZeroConfig::kWatchBeatSubject;
using ORVA::ZeroConfig::WatchBeatText;
using ORVA::ZeroConfig::WatchChangeText;
using ORVA::ZeroConfig::WatchSnapshotText;
using ORVA::ZeroConfig::WatchSubject;

// How long a sync may wait for the registry to catch up with the bucket.
constexpr auto kCatchUpLimit = std::chrono::milliseconds(1000);

bool SameName(const Node& a, const Node& b) {
  return a.ServiceType == b.ServiceType && a.ServiceName == b.ServiceName;
}

}  // namespace

WatchFeed::WatchFeed(ServiceConnection& bus, const Catalog& catalog,
                     const AnnouncedNodes& announced, const Log& log, const Clock& clock)
    : bus_(bus),
      catalog_(catalog),
      announced_(announced),
      log_(log),
      clock_(clock),
      // Random: this run of the instance, which a watcher tells from a
      // restarted one.
      instance_(ORVA::ZeroConfig::NewRandomId()),
      file_nodes_(catalog.Nodes()),
      beat_([this] { Beat(); }) {}

WatchFeed::~WatchFeed() { StopBeat(); }

void WatchFeed::StopBeat() noexcept {
  {
    const std::lock_guard lock(beat_mutex_);
    stopping_ = true;
  }
  beat_stopped_.notify_all();
  if (beat_.joinable()) beat_.join();
}

void WatchFeed::OnRegistryChange(RegistryChange change, const Node& node) {
  const std::lock_guard lock(mutex_);
  Publish(node, change == RegistryChange::Removed, false);
  if (change == RegistryChange::Removed) ForgetIfEmpty(node.ServiceType);
}

void WatchFeed::OnCatalogReloaded() {
  const std::lock_guard lock(mutex_);
  const auto nodes = catalog_.Nodes();
  for (const Node& node : *nodes) {
    const auto before = std::find_if(file_nodes_->begin(), file_nodes_->end(),
                                     [&node](const Node& old) { return SameName(old, node); });
    if (before == file_nodes_->end() || !ORVA::ZeroConfig::SameNode(*before, node))
      Publish(node, false, true);
  }
  std::vector<std::string> emptied;
  for (const Node& old : *file_nodes_) {
    if (std::none_of(nodes->begin(), nodes->end(),
                     [&old](const Node& node) { return SameName(old, node); })) {
      Publish(old, true, true);
      emptied.push_back(old.ServiceType);
    }
  }
  file_nodes_ = nodes;
  for (const std::string& service_type : emptied) ForgetIfEmpty(service_type);
}

bool WatchFeed::CatchUp() const {
  // Never under the lock, which the changes on their way in need.
  return announced_.CatchUp(kCatchUpLimit);
}

Answer WatchFeed::Snapshot(std::string_view service_type) {
  const std::lock_guard lock(mutex_);
  const auto files = catalog_.Nodes();
  const auto file_count = std::count_if(files->begin(), files->end(), [&](const Node& node) {
    return node.ServiceType == service_type;
  });
  Answer answer = WriteAnswer(*files, announced_.NodesOf(service_type), service_type);
  // A type forgotten (or never seen) has no change after the instance's
  // last that the nodes would lack.
  const auto known = last_of_type_.find(std::string(service_type));
  const std::uint64_t sequence = known == last_of_type_.end() ? last_change_ : known->second;
  // The answer's own object, after the members of the sync.
  answer.text =
      WatchSnapshotText(instance_, sequence, static_cast<std::uint64_t>(file_count), answer.text);
  return answer;
}

void WatchFeed::Publish(const Node& node, bool removed, bool file) {
  const std::uint64_t sequence = ++last_change_;
  std::uint64_t& type_last = last_of_type_[node.ServiceType];
  const std::uint64_t previous = type_last;
  type_last = sequence;
  const Answer answer = WriteAnswer({node}, node.ServiceType);
  const std::string message =
      WatchChangeText(instance_, sequence, previous, removed, file, answer.text);
  if (!bus_.PublishToWatchers(WatchSubject(node.ServiceType), message)) {
    // A watcher that misses the change sees the gap in the numbers.
    log_.Warning("cannot tell watchers of a change of " +
                 LogName(node.ServiceType, node.ServiceName));
  }
}

void WatchFeed::ForgetIfEmpty(const std::string& service_type) {
  if (announced_.HoldsType(service_type)) return;
  if (std::any_of(file_nodes_->begin(), file_nodes_->end(),
                  [&](const Node& node) { return node.ServiceType == service_type; })) {
    return;
  }
  last_of_type_.erase(service_type);
}

void WatchFeed::Beat() {
  constexpr std::int64_t kBeatNs =
      std::chrono::nanoseconds(std::chrono::milliseconds(kWatchBeatMs)).count();
  std::unique_lock lock(beat_mutex_);
  while (!stopping_) {
    // Taken before the beat goes out, so that the clock's moves from then
    // on count towards the next.
    const std::int64_t beat_ns = clock_.NowNs();
    lock.unlock();
    std::uint64_t last_change = 0;
    {
      const std::lock_guard changes(mutex_);
      last_change = last_change_;
    }
    // While reconnecting it fails; watchers that miss beats sync again
    // once it is back.
    bus_.PublishToWatchers(kWatchBeatSubject, WatchBeatText(instance_, last_change));
    lock.lock();
    // A clock set back beats at once rather than after the time it lost.
    for (std::int64_t now_ns = beat_ns;
         !stopping_ && now_ns >= beat_ns && now_ns < beat_ns + kBeatNs; now_ns = clock_.NowNs()) {
      beat_stopped_.wait_for(lock, clock_.WaitBefore(beat_ns + kBeatNs));
    }
  }
}

}  // namespace zeroconfig::service
