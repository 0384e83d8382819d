#pragma once

#include <string>

#include "ServiceConnection.h"

namespace zeroconfig::service {

// Whether the service can do its work, as /healthz tells it.
struct Health {
  bool healthy = false;
  std::string reason;  // what is wrong; empty when healthy
};

// Healthy while `bus` is connected and, when `registry_bus` is given, that
// connection stands too and JetStream answers for the registry's bucket
// `bucket` within `timeout_ms`. Asks the bus each time; safe from any thread.
Health CheckHealth(const ServiceConnection& bus, const ServiceConnection* registry_bus,
                   const std::string& bucket, int timeout_ms = 2000);

}  // namespace zeroconfig::service
