/*
 * Saves an environment variable's old value, writes the new one, and writes the old one back on
 * destruction, unsetting the variable if it was unset before.
 */
#include "support/ScopedVariable.h"

#include <cstdlib>
#include <utility>

namespace zeroconfig::testing {

namespace {

void Put(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
}

}  // namespace

ScopedVariable::ScopedVariable(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
  // Copied before Put, since changing the environment can invalidate the pointer.
  if (const char* old = std::getenv(name_.c_str())) saved_ = old;
  Put(name_, value);
}

ScopedVariable::~ScopedVariable() { Put(name_, saved_); }

}  // namespace zeroconfig::testing
