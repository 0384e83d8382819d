/*
 * Decides whether the lines of a log need a time stamp and writes that stamp. For takes the
 * decision once, by comparing the descriptor with the device and inode in $JOURNAL_STREAM, and At
 * then goes by the stored answer, so a descriptor redirected later changes nothing.
 */
#include "LogStamp.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>

namespace zeroconfig::service {
namespace {

// The unsigned decimal number that is the whole of `text`.
template <typename Number>
bool ParseWhole(std::string_view text, Number& number) {
  const char* const end = text.data() + text.size();
  // from_chars accepts no leading space or plus sign and reports a value too large for Number as
  // an error. It stops without error at the first other character, so "12x" is refused only
  // because stop falls short of end.
  const auto [stop, error] = std::from_chars(text.data(), end, number);
  return error == std::errc() && stop == end && !text.empty();
}

}  // namespace

LogStamp LogStamp::For(int fd) {
  return LogStamp(!IsJournalStream(fd, std::getenv("JOURNAL_STREAM")));
}

std::string LogStamp::At(std::chrono::system_clock::time_point now) const {
  if (!stamped_) return {};
  const auto since_epoch = std::chrono::floor<std::chrono::milliseconds>(now.time_since_epoch());
  // Rounding down, not toward zero, keeps the milliseconds from 0 to 999 even before 1970: -1 ms
  // becomes second -1 and 999 ms.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  const std::time_t time = seconds.count();
  std::tm utc{};
  gmtime_r(&time, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>((since_epoch - seconds).count()));
  return text;
}

bool IsJournalStream(int fd, const char* journal_stream) {
  if (journal_stream == nullptr) return false;
  const std::string_view text(journal_stream);
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  dev_t device = 0;
  ino_t inode = 0;
  if (!ParseWhole(text.substr(0, colon), device) || !ParseWhole(text.substr(colon + 1), inode)) {
    return false;
  }
  struct stat status {};
  // A descriptor that fstat refuses counts as no journal, so its log is stamped.
  return fstat(fd, &status) == 0 && status.st_dev == device && status.st_ino == inode;
}

}  // namespace zeroconfig::service
