/*
 * Lets many askers share one check: Ask raises a flag and returns a number, and the thread in Run
 * clears the flag, runs the check unlocked and stores the result under that number.
 */
#include "SharedHealthCheck.h"

#include <utility>

namespace zeroconfig::service {

SharedHealthCheck::SharedHealthCheck(Check check, std::function<void()> done)
    : check_(std::move(check)), done_(std::move(done)), thread_([this] { Run(); }) {}

SharedHealthCheck::~SharedHealthCheck() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  asked_.notify_one();
  thread_.join();
}

std::uint64_t SharedHealthCheck::Ask() {
  std::uint64_t number = 0;
  {
    const std::lock_guard lock(mutex_);
    wanted_ = true;
    // The next check to start takes this ask with it.
    number = started_ + 1;
  }
  asked_.notify_one();
  return number;
}

SharedHealthCheck::Result SharedHealthCheck::Latest() const {
  const std::lock_guard lock(mutex_);
  return latest_;
}

void SharedHealthCheck::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    asked_.wait(lock, [this] { return stopping_ || wanted_; });
    // Stopping comes before a wanted check, so asks still waiting at destruction get no result.
    if (stopping_) return;
    // Cleared before the check starts: an ask during check 3 sets it again, gets number 4 and
    // causes another round.
    wanted_ = false;
    const std::uint64_t number = ++started_;
    lock.unlock();
    Health health = check_();
    lock.lock();
    latest_ = {number, std::move(health)};
    lock.unlock();
    // Called unlocked, so that it may call Latest or Ask without deadlock.
    done_();
    lock.lock();
  }
}

}  // namespace zeroconfig::service
