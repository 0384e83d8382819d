#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace zeroconfig::service {

// A request that cannot be read; the message says why.
class RequestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The service type (UTF-8) that a query's payload asks for: the text member
// "ServiceType" of the JSON object in `payload` (Windows-1252). Other members
// are ignored. Throws RequestError.
std::string ReadQueryRequest(std::string_view payload);

// Checks that `payload` (Windows-1252) is the confirm command, the JSON
// object whose number member "Command" is 7520. Throws RequestError.
void ReadConfirmCommand(std::string_view payload);

}  // namespace zeroconfig::service
