/*
 * Purges delete markers from a stream on a thread of its own, each once its due time has come. Add
 * and Stop change the queue and stopped_ under mutex_ and signal changed_, and Run checks both
 * afresh after every wake. Only the front marker is timed, so one due earlier but queued behind it
 * waits its turn.
 */
#include "MarkerSweep.h"

#include <chrono>
#include <utility>

namespace zeroconfig::service {
namespace {

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// thread_ is declared last, so the mutex, the condition and the queue exist before Run uses them.
MarkerSweep::MarkerSweep(jsCtx* js, std::string stream)
    : js_(js), stream_(std::move(stream)), thread_([this] { Run(); }) {}

MarkerSweep::~MarkerSweep() { Stop(); }

void MarkerSweep::Add(std::string subject, std::uint64_t sequence, std::int64_t due_ns) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return;
    markers_.push_back({std::move(subject), sequence, due_ns});
  }
  changed_.notify_one();
}

void MarkerSweep::Stop() noexcept {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    markers_.clear();
  }
  changed_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void MarkerSweep::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopped_) {
    if (markers_.empty()) {
      changed_.wait(lock);
      continue;
    }
    const std::int64_t wait_ns = markers_.front().due_ns - NowNs();
    if (wait_ns > 0) {
      // Woken at the latest each second, in case the clock was set.
      changed_.wait_for(lock, std::min<std::chrono::nanoseconds>(std::chrono::nanoseconds(wait_ns),
                                                                 std::chrono::seconds(1)));
      continue;
    }
    const Marker marker = std::move(markers_.front());
    markers_.pop_front();
    // Unlocked for the purge, so that Add need not wait for the server; Stop still does, in its
    // join.
    lock.unlock();
    jsOptions options;
    jsOptions_Init(&options);
    options.Stream.Purge.Subject = marker.subject.c_str();
    // Up to and with the marker, not beyond.
    options.Stream.Purge.Sequence = marker.sequence + 1;
    js_PurgeStream(js_, stream_.c_str(), &options, nullptr);
    lock.lock();
  }
}

}  // namespace zeroconfig::service
