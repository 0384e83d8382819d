/*
 * Formats log lines and posts them to a writer, passing warnings through a limiter first. Warnings
 * and the writer's tick share that limiter under one mutex.
 */
#include "Log.h"

#include <string>

#include "Text.h"

namespace zeroconfig::service {
namespace {

constexpr std::string_view kWarningPrefix = "zeroconfig-service: warning: ";

}  // namespace

Log::Log(bool quiet, int fd)
    : quiet_(quiet),
      stamp_(LogStamp::For(fd)),
      limiter_(kWarningBurst, kWarningInterval),
      writer_(fd, kQueueCapacity, stamp_, [this] { WriteSummaries(RepeatLimiter::Clock::now()); }) {
}

// The latest possible time makes the summaries still held back due now, while writer_ is alive to
// take them.
Log::~Log() { WriteSummaries(RepeatLimiter::Clock::time_point::max()); }

void Log::Event(std::string_view line) const {
  if (!quiet_) Write("zeroconfig-service: ", line);
}

void Log::Warning(std::string_view line, std::source_location where) const {
  const auto now = RepeatLimiter::Clock::now();
  // File and line form the kind, so warnings from one place share a limit whatever their text.
  const std::string kind = std::string(where.file_name()) + ':' + std::to_string(where.line());
  const std::lock_guard<std::mutex> lock(mutex_);
  // Done here rather than through WriteSummaries, which would lock the mutex already held.
  for (const std::string& summary : limiter_.TakeSummaries(now)) Write(kWarningPrefix, summary);
  if (limiter_.Admit(kind, line, now)) Write(kWarningPrefix, line);
}

void Log::Error(std::string_view line) const { Write("zeroconfig-service: error: ", line); }

void Log::WriteSummaries(RepeatLimiter::Clock::time_point now) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  for (const std::string& summary : limiter_.TakeSummaries(now)) Write(kWarningPrefix, summary);
}

void Log::Write(std::string_view prefix, std::string_view line) const {
  std::string text = stamp_.Now();
  text.reserve(std::min(text.size() + prefix.size() + line.size(), kMaxLogLine - 1) + 1);
  text.append(prefix).append(line);
  // One byte is kept for the line feed. If a three-byte character starts at 4094, the byte at 4095
  // continues it, so the cut moves back to 4094 and drops it whole.
  if (text.size() > kMaxLogLine - 1) {
    // Cut at a character: never inside a UTF-8 sequence.
    std::size_t cut = kMaxLogLine - 1;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
  }
  text += '\n';
  writer_.Post(std::move(text));
}

std::string LogField(std::string_view text) { return tools::Printable(text, kMaxLogField); }

std::string NodeCount(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " node" : " nodes");
}

}  // namespace zeroconfig::service
