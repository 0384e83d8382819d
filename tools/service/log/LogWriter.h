#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "LogStamp.h"

namespace zeroconfig::service {

// Writes log lines to a file descriptor from a thread of its own, so that
// a reader that does not keep up (a full pipe, a stopped terminal) never
// blocks the threads that log. Lines wait in a queue of bounded size; a
// line that does not fit is dropped and counted, and once the queue has
// room again a line says how many were dropped. Each line is written whole
// when it is at most PIPE_BUF bytes, so lines of several writers never mix.
class LogWriter {
 public:
  // Writes to `fd` (not owned), queueing at most `capacity` bytes; its own
  // note of dropped lines begins with `stamp`. The thread calls `tick` about
  // once a second, outside of any lock of the writer's, so that it may Post.
  // Every signal is blocked in the thread.
  LogWriter(int fd, std::size_t capacity, LogStamp stamp, std::function<void()> tick);
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;
  // Writes what is queued, waiting about a second at most for a reader
  // that takes nothing, then drops the rest.
  ~LogWriter();

  // Queues `line`, which ends in a newline; never blocks on the reader.
  void Post(std::string line);

  // The lines dropped since the start. Safe from any thread.
  std::uint64_t DroppedLines() const noexcept {
    return dropped_total_.load(std::memory_order_relaxed);
  }

 private:
  void Run();
  // Writes `text`; false when the reader is gone or, once stopping, took
  // nothing for a second.
  bool Write(const std::string& text) const;

  const int fd_;
  const std::size_t capacity_;
  const LogStamp stamp_;
  const std::function<void()> tick_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::string> queue_;
  std::size_t queued_bytes_ = 0;
  std::uint64_t dropped_ = 0;  // since the last note of them
  std::atomic<std::uint64_t> dropped_total_{0};
  // Set under the mutex; read without it while a write waits.
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace zeroconfig::service
