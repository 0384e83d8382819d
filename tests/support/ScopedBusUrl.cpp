/*
 * Saves the old ORVA_BUS_URL before overwriting it and puts it back on destruction; nullopt means
 * the variable is unset, which differs from set but empty.
 */
#include "support/ScopedBusUrl.h"

#include <cstdlib>

namespace zeroconfig::testing {

namespace {

constexpr char kVariable[] = "ORVA_BUS_URL";

void Put(const std::optional<std::string>& value) {
  if (value) {
    setenv(kVariable, value->c_str(), 1);
  } else {
    unsetenv(kVariable);
  }
}

}  // namespace

ScopedBusUrl::ScopedBusUrl(const std::optional<std::string>& url) {
  if (const char* old = std::getenv(kVariable)) saved_ = old;
  Put(url);
}

ScopedBusUrl::~ScopedBusUrl() { Put(saved_); }

}  // namespace zeroconfig::testing
