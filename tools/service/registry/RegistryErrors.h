#pragma once

#include <stdexcept>

namespace zeroconfig::service {

// The registry cannot be used: no JetStream on the bus, or the bucket cannot
// be opened or created. The message says why.
class RegistryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The bucket did not take a write, for the moment: a cluster choosing a new
// leader, a lost connection. The same request may succeed later.
class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace zeroconfig::service
