#include "platform/bus/SharedConnection.h"

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <utility>

#include "platform/NoDestructor.h"
#include "platform/bus/InboxSubject.h"

namespace ORVA::ServiceBus::Controller {

namespace {

using Deadline = BusConnection::Deadline;

// One dial under way, which the sends that arrive meanwhile wait for. Each
// dial has a condition of its own, so that a child process can set aside one
// that its parent's threads were waiting on without ever touching it.
struct Dial {
  explicit Dial(Deadline until) : deadline(until) {}

  const Deadline deadline;
  std::condition_variable finished;
  bool done = false;
  std::shared_ptr<BusConnection> connection;  // null when the dial failed
  SendStatus failure = SendStatus::Failed;    // why, then
};

class Registry {
 public:
  Registry() { pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild); }
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;
  ~Registry() = default;

  static Registry& Instance();

  std::shared_ptr<BusConnection> Borrow(const std::vector<std::string>& endpoints,
                                        const std::string& source_id, Deadline deadline,
                                        SendStatus& failure);

 private:
  // The fork handlers: no send holds the lock while the process forks, and
  // the child sets aside what its parent had.
  static void BeforeFork() { Instance().mutex_.lock(); }
  static void AfterForkInParent() { Instance().mutex_.unlock(); }
  static void AfterForkInChild() {
    Registry& registry = Instance();
    registry.forked_ = true;
    registry.mutex_.unlock();
  }

  // Ends `dial` with `connection` (null when it failed), which becomes the
  // one lent when the dial is still the one under way. Under the lock.
  void Finish(Dial& dial, std::shared_ptr<BusConnection> connection);

  // In a child process, keeps the parent's connection and dial out of use
  // for good: they are never lent, closed or destroyed here.
  void SetAsideInherited();

  std::mutex mutex_;
  std::vector<std::string> endpoints_;
  std::string source_id_;
  std::string inbox_prefix_;
  std::shared_ptr<BusConnection> connection_;
  std::shared_ptr<Dial> dial_;
  bool forked_ = false;
  std::vector<std::shared_ptr<void>> inherited_;
};

Registry& Registry::Instance() {
  // Never destroyed, so that neither exit nor a send still running on
  // another thread at exit meets a closed connection.
  static Utility::NoDestructor<Registry> registry;
  return *registry;
}

void Registry::SetAsideInherited() {
  if (connection_ != nullptr) inherited_.push_back(std::move(connection_));
  if (dial_ != nullptr) inherited_.push_back(std::move(dial_));
  connection_.reset();
  dial_.reset();
  forked_ = false;
}

std::shared_ptr<BusConnection> Registry::Borrow(const std::vector<std::string>& endpoints,
                                                const std::string& source_id, Deadline deadline,
                                                SendStatus& failure) {
  // Connections given up here close after the lock is let go.
  std::vector<std::shared_ptr<BusConnection>> released;
  std::unique_lock lock(mutex_);
  if (forked_) SetAsideInherited();
  const std::string inbox_prefix = InboxPrefix();
  while (true) {
    if (endpoints != endpoints_ || source_id != source_id_ || inbox_prefix != inbox_prefix_) {
      released.push_back(std::move(connection_));
      connection_.reset();
      dial_.reset();  // its dialer uses what it gets for its own send only
      endpoints_ = endpoints;
      source_id_ = source_id;
      inbox_prefix_ = inbox_prefix;
    }
    if (connection_ != nullptr) {
      if (connection_->IsOpen()) return connection_;
      released.push_back(std::move(connection_));  // lost: never lent again
      connection_.reset();
    }
    if (dial_ == nullptr) break;

    const std::shared_ptr<Dial> dial = dial_;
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

  const auto dial = std::make_shared<Dial>(deadline);
  dial_ = dial;
  lock.unlock();
  released.clear();
  std::shared_ptr<BusConnection> fresh;
  try {
    fresh = BusConnection::Open(endpoints, source_id, deadline, dial->failure);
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

void Registry::Finish(Dial& dial, std::shared_ptr<BusConnection> connection) {
  if (dial_.get() == &dial) {
    dial_.reset();
    connection_ = connection;
  }
  dial.connection = std::move(connection);
  dial.done = true;
  dial.finished.notify_all();
}

}  // namespace

std::shared_ptr<BusConnection> SharedConnection::Borrow(const std::vector<std::string>& endpoints,
                                                        const std::string& source_id,
                                                        BusConnection::Deadline deadline,
                                                        SendStatus& failure) {
  return Registry::Instance().Borrow(endpoints, source_id, deadline, failure);
}

}  // namespace ORVA::ServiceBus::Controller
