#include "LogWriter.h"

#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <utility>

namespace zeroconfig::service {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kTickInterval{1000};
// How long a stopping writer waits for a reader that takes nothing.
constexpr std::chrono::milliseconds kStopPatience{1000};
constexpr int kPollSliceMs = 100;

}  // namespace

LogWriter::LogWriter(int fd, std::size_t capacity, LogStamp stamp, std::function<void()> tick)
    : fd_(fd), capacity_(capacity), stamp_(stamp), tick_(std::move(tick)) {
  // The thread inherits the mask: block everything while starting it, so
  // that signals go to the threads that wait for them.
  sigset_t all;
  sigset_t saved;
  sigfillset(&all);
  if (const int error = pthread_sigmask(SIG_SETMASK, &all, &saved); error != 0) {
    throw std::system_error(error, std::generic_category(), "cannot block signals");
  }
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    throw;
  }
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

LogWriter::~LogWriter() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void LogWriter::Post(std::string line) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (queued_bytes_ + line.size() > capacity_) {
      ++dropped_;
      dropped_total_.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    queued_bytes_ += line.size();
    queue_.push_back(std::move(line));
  }
  wake_.notify_one();
}

void LogWriter::Run() {
  auto next_tick = Clock::now() + kTickInterval;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait_until(lock, next_tick, [this] { return stopping_ || !queue_.empty(); });
    if (Clock::now() >= next_tick) {
      lock.unlock();
      tick_();
      lock.lock();
      next_tick = Clock::now() + kTickInterval;
    }
    if (!queue_.empty()) {
      std::string line = std::move(queue_.front());
      queue_.pop_front();
      queued_bytes_ -= line.size();
      lock.unlock();
      const bool written = Write(line);
      lock.lock();
      if (!written && stopping_) {
        // Nobody reads: what is left goes as well.
        dropped_ += queue_.size();
        dropped_total_.fetch_add(queue_.size(), std::memory_order_relaxed);
        queue_.clear();
        queued_bytes_ = 0;
        return;
      }
      continue;
    }
    if (dropped_ > 0) {
      const std::string note = stamp_.Now() +
                               "zeroconfig-service: warning: " + std::to_string(dropped_) +
                               " log lines dropped: the log's reader fell behind\n";
      dropped_ = 0;
      lock.unlock();
      Write(note);
      lock.lock();
      continue;
    }
    if (stopping_) return;
  }
}

bool LogWriter::Write(const std::string& text) const {
  auto last_progress = Clock::now();
  // The patience of a stopping writer runs from the stop at the earliest: a
  // write that had waited long before it still gives the reader its second.
  bool stop_seen = false;
  std::size_t done = 0;
  while (done < text.size()) {
    pollfd ready{fd_, POLLOUT, 0};
    const int polled = ::poll(&ready, 1, kPollSliceMs);
    if (polled < 0 && errno != EINTR) return false;
    if (polled > 0) {
      if ((ready.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;
      // A pipe that polls writable takes PIPE_BUF bytes without blocking.
      const std::size_t chunk = std::min<std::size_t>(text.size() - done, PIPE_BUF);
      const ssize_t count = ::write(fd_, text.data() + done, chunk);
      if (count > 0) {
        done += static_cast<std::size_t>(count);
        last_progress = Clock::now();
        continue;
      }
      if (count < 0 && errno != EINTR && errno != EAGAIN) return false;
    }
    if (!stopping_) continue;
    const auto now = Clock::now();
    if (!stop_seen) {
      stop_seen = true;
      last_progress = now;
    } else if (now - last_progress >= kStopPatience) {
      return false;
    }
  }
  return true;
}

}  // namespace zeroconfig::service
