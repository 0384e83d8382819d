#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>

#include "LogStamp.h"
#include "LogWriter.h"
#include "RepeatLimiter.h"

namespace zeroconfig::service {

// The service's log on stderr: one line per event, each written whole, so
// lines of concurrent handlers never mix, and each stamped with its time
// unless it goes to the systemd journal (see LogStamp). Its size stays bounded whatever
// the bus sends: text from outside goes in as a LogField, a line holds at
// most kMaxLogLine bytes, and each kind of warning (one place in the code)
// is written at most kWarningBurst times per kWarningInterval, then summed
// up in one line. Writing never blocks the caller: see LogWriter.
class Log {
 public:
  static constexpr std::size_t kMaxLogLine = 4096;
  static constexpr std::size_t kWarningBurst = 10;
  static constexpr RepeatLimiter::Clock::duration kWarningInterval = std::chrono::seconds(10);
  // What may wait for a slow reader before lines are dropped.
  static constexpr std::size_t kQueueCapacity = std::size_t{1} << 20;

  // A quiet log writes warnings and errors only. It writes to `fd`.
  explicit Log(bool quiet, int fd = STDERR_FILENO);
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;
  // Writes the summaries due and what waits (see ~LogWriter).
  ~Log();

  // Something that happened as it should: a load, a query, a confirm.
  void Event(std::string_view line) const;
  // Something that went wrong but leaves the service running; `where`, the
  // caller's place, tells the kind of warning.
  void Warning(std::string_view line,
               std::source_location where = std::source_location::current()) const;
  // Something that stops the service.
  void Error(std::string_view line) const;

  // The lines dropped for a reader that fell behind, since the start.
  std::uint64_t DroppedLines() const noexcept { return writer_.DroppedLines(); }

 private:
  void Write(std::string_view prefix, std::string_view line) const;
  // Writes the summaries of left-out warnings due at `now`; takes mutex_.
  void WriteSummaries(RepeatLimiter::Clock::time_point now) const;

  const bool quiet_;
  const LogStamp stamp_;
  mutable std::mutex mutex_;  // guards limiter_ and keeps summaries in order
  mutable RepeatLimiter limiter_;
  // Last, so that it stops (and with it the calls of its tick) first.
  mutable LogWriter writer_;
};

// The most of a text from outside (the bus, a file) that a log line quotes.
inline constexpr std::size_t kMaxLogField = 256;

// `text` from outside as a field of a log line: printable, and cut to
// kMaxLogField bytes, with a note of its whole length when cut.
std::string LogField(std::string_view text);

// "1 node", "3 nodes": a number of nodes as a log line says it.
std::string NodeCount(std::size_t count);

}  // namespace zeroconfig::service
