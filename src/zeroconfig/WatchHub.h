#pragma once

// The process's one place that follows service types for its watches: one
// thread, the shared bus connection, one subscription per watched type.

#include <memory>
#include <string>
#include <string_view>

#include "zeroconfig/Watch.h"

namespace ORVA::ZeroConfig {

// One watch as the hub knows it.
struct WatchFollower {
  WatchFollower(std::string type, Watch::Handler on_event)
      : service_type(std::move(type)), handler(std::move(on_event)) {}

  const std::string service_type;
  const Watch::Handler handler;
  // Under the hub's lock: stopped by its owner; given its Present events and
  // an InSync.
  bool stopped = false;
  bool presented = false;
};

// Starts following `service_type` for `handler` (see Watch).
std::shared_ptr<WatchFollower> StartWatch(std::string_view service_type, Watch::Handler handler);

// Stops `follower`: returns once no call of its handler runs or will run, or
// at once on the hub's thread.
void StopWatch(const std::shared_ptr<WatchFollower>& follower);

}  // namespace ORVA::ZeroConfig
