#pragma once

#include <optional>
#include <string>

namespace zeroconfig::testing {

// Sets the environment variable ORVA_BUS_URL, which points the library's bus
// clients at an endpoint, to `url` (or unsets it for nullopt) for one scope and
// restores the old value after. The environment is shared by the whole
// process: use it where one test at a time runs.
class ScopedBusUrl {
 public:
  explicit ScopedBusUrl(const std::optional<std::string>& url);
  ScopedBusUrl(const ScopedBusUrl&) = delete;
  ScopedBusUrl& operator=(const ScopedBusUrl&) = delete;
  ~ScopedBusUrl();

 private:
  std::optional<std::string> saved_;
};

}  // namespace zeroconfig::testing
