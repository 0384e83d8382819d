/*
 * Callers on any thread queue syncs under one mutex, and a single thread takes them out in rounds
 * and answers each with the mutex released, so submitting never waits for an answer.
 */
#include "SyncLane.h"

#include <utility>

namespace zeroconfig::service {

SyncLane::~SyncLane() {
  {
    const std::lock_guard lock(mutex_);
    // Set under the mutex, or Run could miss the wake-up between its check and its sleep.
    stopping_ = true;
  }
  waiting_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void SyncLane::Start(std::function<void(Round)> answer) {
  answer_ = std::move(answer);
  thread_ = std::thread([this] { Run(); });
}

SyncLane::Admission SyncLane::Submit(std::string_view reply, WaitingSync sync) {
  Admission admission = Admission::Queued;
  {
    const std::lock_guard lock(mutex_);
    admission = queue_.Add(ClientOf(reply), std::move(sync));
  }
  if (admission == Admission::Queued) waiting_.notify_one();
  return admission;
}

std::string_view SyncLane::ClientOf(std::string_view reply) {
  const std::size_t first = reply.find('.');
  if (first == std::string_view::npos) return reply;
  // "a.b.c" gives "a.b"; with no second dot the count is npos, which keeps the whole reply.
  return reply.substr(0, reply.find('.', first + 1));
}

void SyncLane::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    waiting_.wait(lock, [this] { return stopping_ || queue_.size() != 0; });
    // Comes before taking a round, so the destructor waits out the answer in progress but no
    // further one.
    if (stopping_) return;
    Round round = queue_.TakeRound();
    lock.unlock();
    answer_(std::move(round));
    lock.lock();
  }
}

}  // namespace zeroconfig::service
