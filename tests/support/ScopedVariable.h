#pragma once

#include <optional>
#include <string>

namespace zeroconfig::testing {

// Sets the environment variable `name` to `value` (or unsets it for nullopt)
// for one scope and restores the old value after. The environment is shared
// by the whole process: use it where one test at a time runs.
class ScopedVariable {
 public:
  ScopedVariable(std::string name, const std::optional<std::string>& value);
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;
  ~ScopedVariable();

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

}  // namespace zeroconfig::testing
