#include "zeroconfig/WatchHub.h"

#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/ForkAware.h"
#include "platform/NoDestructor.h"
#include "zeroconfig/BusWatchHub.h"

namespace ORVA::ZeroConfig {
namespace {

// Every hub the process has had: those in use (the static calls' bus's and
// those of clients' buses with watches) and, in a child made by fork(),
// those of its parents, set aside for good. Their thread and connection are
// the parent's, so the child runs none of their handlers and never touches
// what they hold. A client's hub is let go once its last watch has gone; its
// thread, which keeps it until it ends, then closes what it followed.
class WatchHubs final : public Utility::ForkAware {
 public:
  WatchHubs() { Utility::KeepThroughForks(*this); }
  WatchHubs(const WatchHubs&) = delete;
  WatchHubs& operator=(const WatchHubs&) = delete;
  ~WatchHubs() = default;

  static WatchHubs& Instance();

  std::shared_ptr<WatchFollower> Start(std::shared_ptr<const ClientBus> bus,
                                       std::string_view service_type, Watch::Handler handler);
  void Stop(const std::shared_ptr<WatchFollower>& follower);

 private:
  // No Start or Stop holds the lock while the process forks.
  void BeforeFork() override { mutex_.lock(); }
  void AfterForkInParent() override { mutex_.unlock(); }
  void AfterForkInChild() override {
    forked_ = true;
    mutex_.unlock();
  }

  // The hub of `bus` in this process, made when it has none. Under the lock.
  std::shared_ptr<BusWatchHub> Current(const std::shared_ptr<const ClientBus>& bus);

  std::mutex mutex_;
  std::shared_ptr<BusWatchHub> current_;  // the static calls' bus's
  std::unordered_map<const ClientBus*, std::shared_ptr<BusWatchHub>> clients_;
  std::uint64_t generation_ = 0;
  bool forked_ = false;
  std::vector<std::shared_ptr<BusWatchHub>> inherited_;
};

WatchHubs& WatchHubs::Instance() {
  // Never destroyed: a hub's thread runs until the process ends, and a
  // watch may still be stopped during exit.
  static Utility::NoDestructor<WatchHubs> hubs;
  return *hubs;
}

std::shared_ptr<BusWatchHub> WatchHubs::Current(const std::shared_ptr<const ClientBus>& bus) {
  if (forked_) {
    if (current_ != nullptr) inherited_.push_back(std::move(current_));
    for (auto& [key, hub] : clients_) inherited_.push_back(std::move(hub));
    current_.reset();
    clients_.clear();
    ++generation_;
    forked_ = false;
  }
  if (bus == ClientBus::Environment()) {
    if (current_ == nullptr) current_ = std::make_shared<BusWatchHub>(generation_, bus);
    return current_;
  }
  std::shared_ptr<BusWatchHub>& hub = clients_[bus.get()];
  if (hub == nullptr) hub = std::make_shared<BusWatchHub>(generation_, bus);
  return hub;
}

std::shared_ptr<WatchFollower> WatchHubs::Start(std::shared_ptr<const ClientBus> bus,
                                                std::string_view service_type,
                                                Watch::Handler handler) {
  // Under the lock, so that a client's hub is never let go between being
  // found and being given the watch; the hub's lock comes after this one.
  const std::lock_guard lock(mutex_);
  return Current(bus)->Start(std::move(bus), service_type, std::move(handler));
}

void WatchHubs::Stop(const std::shared_ptr<WatchFollower>& follower) {
  std::shared_ptr<BusWatchHub> hub;
  {
    const std::lock_guard lock(mutex_);
    hub = Current(follower->bus);
    if (follower->generation != generation_) return;  // inherited: its parent's
  }
  // Without the lock: a handler that runs meanwhile may start watches.
  hub->Stop(follower);
  const std::lock_guard lock(mutex_);
  const auto entry = clients_.find(follower->bus.get());
  if (entry != clients_.end() && entry->second == hub && hub->IsIdle()) clients_.erase(entry);
}

}  // namespace

std::shared_ptr<WatchFollower> StartWatch(std::shared_ptr<const ClientBus> bus,
                                          std::string_view service_type, Watch::Handler handler) {
  if (bus == nullptr) bus = ClientBus::Environment();
  return WatchHubs::Instance().Start(std::move(bus), service_type, std::move(handler));
}

void StopWatch(const std::shared_ptr<WatchFollower>& follower) {
  WatchHubs::Instance().Stop(follower);
}

}  // namespace ORVA::ZeroConfig
