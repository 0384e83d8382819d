#pragma once

#include <atomic>
#include <cstdint>

#include "Catalog.h"
#include "Log.h"
#include "ServiceConnection.h"

namespace zeroconfig::service {

// The ZeroConfig peer on the bus: answers each query with the catalog's
// nodes of the asked service type and counts the confirm commands. Both
// subjects are taken in the queue group "ZeroConfig", so any number of
// instances share the requests and each request is handled once.
class Peer {
 public:
  Peer(const Catalog& catalog, const Log& log) noexcept : catalog_(catalog), log_(log) {}

  // Subscribes to the query and confirm subjects on `bus`. Throws BusError.
  void Serve(ServiceConnection& bus);

 private:
  // Answers a query; a request it cannot read gets an empty answer.
  void OnQuery(ServiceConnection& bus, const BusMessage& message) const;
  void OnConfirm(const BusMessage& message);

  const Catalog& catalog_;
  const Log& log_;
  std::atomic<std::uint64_t> confirms_{0};
};

}  // namespace zeroconfig::service
