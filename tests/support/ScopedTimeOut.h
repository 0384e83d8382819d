#pragma once

#include "servicebus/Client.h"

namespace zeroconfig::testing {

// Sets the bus client component's default time-out,
// ORVA::ServiceBus::Controller::Client::gDefMSTimeOut, to `ms` milliseconds
// for one scope and restores the old value after. The time-out is shared by
// the whole process: set it where no call runs at the same time.
class ScopedTimeOut {
 public:
  explicit ScopedTimeOut(int ms) : saved_(Client::gDefMSTimeOut) { Client::gDefMSTimeOut = ms; }
  ScopedTimeOut(const ScopedTimeOut&) = delete;
  ScopedTimeOut& operator=(const ScopedTimeOut&) = delete;
  ~ScopedTimeOut() { Client::gDefMSTimeOut = saved_; }

 private:
  using Client = ORVA::ServiceBus::Controller::Client;

  const int saved_;
};

}  // namespace zeroconfig::testing
