#pragma once

#include <utility>

#include "capi/ErrorReport.h"
#include "zeroconfig/Client.h"
#include "zeroconfig/zeroconfig.h"

// The client behind the C interface's opaque handle.
struct zc_client {
  explicit zc_client(ORVA::ZeroConfig::ClientOptions options) : client(std::move(options)) {}

  ORVA::ZeroConfig::Client client;
};

namespace ORVA::ZeroConfig::CInterface {

// Whether `client` is a handle; a null one is reported as ZC_INVALID_ARGUMENT.
inline bool IsClient(const zc_client* client, zc_error* error) noexcept {
  if (client != nullptr) return true;
  Report(error, ZC_INVALID_ARGUMENT, "the client is null");
  return false;
}

}  // namespace ORVA::ZeroConfig::CInterface
