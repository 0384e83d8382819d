#pragma once

#include <string>

namespace ORVA::ZeroConfig {

// A new owner token for an announcement: 128 random bits from the kernel
// (getrandom), as 32 lowercase hexadecimal characters. The service keeps only
// a digest of it and lets only the bearer renew or withdraw the node while
// it is online. Throws std::system_error when the kernel gives no random
// bytes.
std::string NewOwnerToken();

}  // namespace ORVA::ZeroConfig
