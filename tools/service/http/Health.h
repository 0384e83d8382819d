#pragma once

#include <memory>
#include <span>
#include <string>

#include "ServiceConnection.h"

namespace zeroconfig::service {

// Whether the service can do its work, as /healthz tells it.
struct Health {
  bool healthy = false;
  std::string reason;  // what is wrong; empty when healthy
};

// Healthy while `bus` is connected and, when `registry_bus` is given, that
// connection and each of `registry_writers` (the connections the registry's
// writes are spread over: while one is down, the writes it carries fail)
// stand too and JetStream answers for the registry's bucket `bucket` within
// `timeout_ms`. Asks the bus each time; safe from any thread.
Health CheckHealth(const ServiceConnection& bus, const ServiceConnection* registry_bus,
                   std::span<const std::unique_ptr<ServiceConnection>> registry_writers,
                   const std::string& bucket, int timeout_ms = 2000);

}  // namespace zeroconfig::service
