#include "platform/bus/ConnectionHolder.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/ForkAware.h"
#include "platform/NoDestructor.h"

namespace ORVA::ServiceBus::Controller {

// One dial under way, which the sends that arrive meanwhile wait for. Each
// dial has a condition of its own, so that a child process can set aside one
// that its parent's threads were waiting on without ever touching it.
struct PendingDial {
  explicit PendingDial(BusConnection::Deadline until) : deadline(until) {}

  const BusConnection::Deadline deadline;
  std::condition_variable finished;
  bool done = false;
  std::shared_ptr<BusConnection> connection;  // null when the dial failed
  SendStatus failure = SendStatus::Failed;    // why, then
};

// Every holder of the process, for the fork handlers: no send holds a
// holder's lock while the process forks, and the child's holders set aside
// what their parent had. What a child sets aside is kept here for good.
class LiveHolders final : public Utility::ForkAware {
 public:
  LiveHolders() { Utility::KeepThroughForks(*this); }

  static LiveHolders& Instance() {
    // Never destroyed: a holder may be used, or destroyed, during exit.
    static Utility::NoDestructor<LiveHolders> holders;
    return *holders;
  }

  void Add(ConnectionHolder* holder) {
    const std::lock_guard lock(mutex_);
    holders_.push_back(holder);
  }
  void Remove(ConnectionHolder* holder) {
    const std::lock_guard lock(mutex_);
    holders_.erase(std::remove(holders_.begin(), holders_.end(), holder), holders_.end());
  }
  void KeepForGood(std::shared_ptr<void> inherited) {
    const std::lock_guard lock(kept_mutex_);
    inherited_.push_back(std::move(inherited));
  }

 private:
  void BeforeFork() override {
    mutex_.lock();
    for (ConnectionHolder* holder : holders_) holder->mutex_.lock();
    kept_mutex_.lock();
  }
  void AfterForkInParent() override {
    kept_mutex_.unlock();
    for (ConnectionHolder* holder : holders_) holder->mutex_.unlock();
    mutex_.unlock();
  }
  void AfterForkInChild() override {
    kept_mutex_.unlock();
    for (ConnectionHolder* holder : holders_) {
      holder->forked_ = true;
      holder->mutex_.unlock();
    }
    mutex_.unlock();
  }

  // Taken in this order: mutex_, the holders' own, kept_mutex_.
  std::mutex mutex_;
  std::vector<ConnectionHolder*> holders_;
  std::mutex kept_mutex_;
  std::vector<std::shared_ptr<void>> inherited_;
};

ConnectionHolder::ConnectionHolder() { LiveHolders::Instance().Add(this); }

ConnectionHolder::~ConnectionHolder() {
  LiveHolders::Instance().Remove(this);
  if (forked_) SetAsideInherited();
}

void ConnectionHolder::SetAsideInherited() {
  if (connection_ != nullptr) LiveHolders::Instance().KeepForGood(std::move(connection_));
  if (dial_ != nullptr) LiveHolders::Instance().KeepForGood(std::move(dial_));
  connection_.reset();
  dial_.reset();
  forked_ = false;
}

std::shared_ptr<BusConnection> ConnectionHolder::Borrow(const ConnectionSettings& settings,
                                                        Deadline deadline, SendStatus& failure) {
  // Connections given up here close after the lock is let go.
  std::vector<std::shared_ptr<BusConnection>> released;
  std::unique_lock lock(mutex_);
  if (forked_) SetAsideInherited();
  while (true) {
    if (settings != settings_) {
      released.push_back(std::move(connection_));
      connection_.reset();
      dial_.reset();  // its dialer uses what it gets for its own send only
      settings_ = settings;
    }
    if (connection_ != nullptr) {
      if (connection_->IsOpen()) return connection_;
      released.push_back(std::move(connection_));  // lost: never lent again
      connection_.reset();
    }
    if (dial_ == nullptr) break;

    const std::shared_ptr<PendingDial> dial = dial_;
    if (!dial->finished.wait_until(lock, deadline, [&dial] { return dial->done; })) {
      failure = SendStatus::TimedOut;
      return nullptr;
    }
    if (dial->connection != nullptr) return dial->connection;
    if (deadline <= dial->deadline) {
      failure = dial->failure;
      return nullptr;
    }
    // That dial had less time than this send has: dial again.
  }

  const auto dial = std::make_shared<PendingDial>(deadline);
  dial_ = dial;
  lock.unlock();
  released.clear();
  std::shared_ptr<BusConnection> fresh;
  try {
    fresh = BusConnection::Open(settings, deadline, dial->failure);
  } catch (...) {
    // The sends waiting for this dial learn that it failed; the exception
    // goes on to this send's caller.
    lock.lock();
    Finish(*dial, nullptr);
    throw;
  }
  lock.lock();
  Finish(*dial, fresh);
  if (fresh == nullptr) failure = dial->failure;
  return fresh;
}

void ConnectionHolder::Finish(PendingDial& dial, std::shared_ptr<BusConnection> connection) {
  if (dial_.get() == &dial) {
    dial_.reset();
    connection_ = connection;
  }
  dial.connection = std::move(connection);
  dial.done = true;
  dial.finished.notify_all();
}

}  // namespace ORVA::ServiceBus::Controller
