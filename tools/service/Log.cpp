/*
 * Builds each log line in full, then writes it straight to stderr under one mutex.
 */
#include "Log.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace zeroconfig::service {

void Log::Event(std::string_view line) const {
  if (!quiet_) Write("zeroconfig-service: ", line);
}

void Log::Warning(std::string_view line) const { Write("zeroconfig-service: warning: ", line); }

void Log::Error(std::string_view line) const { Write("zeroconfig-service: error: ", line); }

void Log::Write(std::string_view prefix, std::string_view line) const {
  std::string text;
  text.reserve(prefix.size() + line.size() + 1);
  text.append(prefix).append(line) += '\n';
  // Taken only once the text is built, so that allocating does not hold up other threads.
  const std::lock_guard<std::mutex> lock(mutex_);
  for (std::size_t done = 0; done < text.size();) {
    // One call may write only part of the text; an interrupted one is repeated, and after another
    // failure the rest is dropped.
    const ssize_t count = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;
    done += static_cast<std::size_t>(count);
  }
}

std::string NodeCount(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " node" : " nodes");
}

}  // namespace zeroconfig::service
