#pragma once

#include <string>

namespace ORVA::ZeroConfig {

// A new random id: 128 bits from the kernel (getrandom), as 32 lowercase
// hexadecimal characters. It is an announcement's owner token (the service
// keeps only a digest of it and lets only the bearer renew or withdraw the
// node while it is online) and a service instance's id. Throws
// std::system_error when the kernel gives no random bytes.
std::string NewRandomId();

}  // namespace ORVA::ZeroConfig
