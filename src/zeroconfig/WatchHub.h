#pragma once

// The places that follow service types for the watches of a bus: for the
// static calls' bus and for each client's that has watches, one thread, the
// bus's connection, one subscription per watched type. A child made by
// fork() gets its own; the watches it inherits stay with its parent's,
// which it never runs.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "zeroconfig/ClientBus.h"
#include "zeroconfig/Watch.h"
#include "zeroconfig/ZeroConfig.h"

namespace ORVA::ZeroConfig {

// One watch as the hub knows it.
struct WatchFollower {
  WatchFollower(std::shared_ptr<const ClientBus> on, std::string type, Watch::Handler on_event,
                std::uint64_t forks)
      : bus(std::move(on)),
        service_type(std::move(type)),
        handler(std::move(on_event)),
        generation(forks) {}

  // The bus it follows on, kept while the watch lives.
  const std::shared_ptr<const ClientBus> bus;
  const std::string service_type;
  const Watch::Handler handler;
  // How many forks the process that started it was from the first: in a
  // process of another generation it is inherited, and has no hub there.
  const std::uint64_t generation;
  // Under the hub's lock: stopped by its owner; given its Present events and
  // an InSync.
  bool stopped = false;
  bool presented = false;

  // What keeps it from following, in words: NotPermitted or NotAuthorized
  // as its Refused told, AnswerTooLarge as a LostSync of a sync the service
  // refused told; Answered after any other InSync or LostSync. Set by the
  // hub's thread just before the handler's call of those events; read by
  // its owner on any thread.
  mutable std::mutex refusal_mutex;
  QueryOutcome refusal = QueryOutcome::Answered;
  std::string reason;
};

// Starts following `service_type` on `bus` for `handler` (see Watch).
std::shared_ptr<WatchFollower> StartWatch(std::shared_ptr<const ClientBus> bus,
                                          std::string_view service_type, Watch::Handler handler);

// Stops `follower`: returns once no call of its handler runs or will run, or
// at once on the hub's thread.
void StopWatch(const std::shared_ptr<WatchFollower>& follower);

}  // namespace ORVA::ZeroConfig
