#pragma once

#include <utility>

#include "zeroconfig/Client.h"
#include "zeroconfig/zeroconfig.h"

// The client behind the C interface's opaque handle.
struct zc_client {
  explicit zc_client(ORVA::ZeroConfig::ClientOptions options) : client(std::move(options)) {}

  ORVA::ZeroConfig::Client client;
};
