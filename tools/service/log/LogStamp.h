#pragma once

#include <chrono>
#include <string>

namespace zeroconfig::service {

// The time stamp that begins each line of the service's log: the time in
// UTC, RFC 3339 to the millisecond and a space ("2026-12-25T07:14:31.123Z ").
// A log that goes to the systemd journal is left unstamped, since the
// journal stamps every line itself.
class LogStamp {
 public:
  // Stamps unless `fd` is the stream systemd connected to the journal.
  static LogStamp For(int fd);

  // The stamp for `now`, or nothing when this log is not stamped.
  std::string At(std::chrono::system_clock::time_point now) const;
  std::string Now() const { return At(std::chrono::system_clock::now()); }

 private:
  explicit LogStamp(bool stamped) : stamped_(stamped) {}

  bool stamped_;
};

// Whether `fd` is the journal's stream: systemd names it in $JOURNAL_STREAM
// (`journal_stream` here, null when unset) as "DEVICE:INODE", which `fd`
// must match, so that a stream redirected elsewhere is stamped again.
bool IsJournalStream(int fd, const char* journal_stream);

}  // namespace zeroconfig::service
