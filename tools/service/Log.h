#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace zeroconfig::service {

// The service's log on stderr: one line per event, each written whole, so
// lines of concurrent handlers never mix.
class Log {
 public:
  // A quiet log writes warnings and errors only.
  explicit Log(bool quiet) noexcept : quiet_(quiet) {}

  // Something that happened as it should: a load, a query, a confirm.
  void Event(std::string_view line) const;
  // Something that went wrong but leaves the service running.
  void Warning(std::string_view line) const;
  // Something that stops the service.
  void Error(std::string_view line) const;

 private:
  void Write(std::string_view prefix, std::string_view line) const;

  bool quiet_;
  mutable std::mutex mutex_;
};

// "1 node", "3 nodes": a number of nodes as a log line says it.
std::string NodeCount(std::size_t count);

}  // namespace zeroconfig::service
