#pragma once

#include <string>
#include <string_view>

#include "protocol/BusProtocol.h"

namespace zeroconfig::testing {

// A subject or prefix of the inbox form the service answers: kInboxStart,
// then `rest` (such as "app.7").
inline std::string Inbox(std::string_view rest) {
  return std::string(ORVA::ZeroConfig::kInboxStart).append(rest);
}

// A prefix that starts with the inbox root but leaves the inbox form:
// kInboxRoot, then `rest` (such as "_app").
inline std::string BesideInbox(std::string_view rest) {
  return std::string(ORVA::ZeroConfig::kInboxRoot).append(rest);
}

// A subject under the service's address: BUSID_ZeroConfig, a dot, `rest`.
inline std::string ServiceSubject(std::string_view rest) {
  return std::string(ORVA::ZeroConfig::BUSID_ZeroConfig).append(".").append(rest);
}

// A subject of the bus's service API: kServiceApiPrefix, then `rest`.
inline std::string ServiceApiSubject(std::string_view rest) {
  return std::string(ORVA::ZeroConfig::kServiceApiPrefix).append(rest);
}

// What the library's and the tool's texts call a refused publish to
// `subject`, and the start of a refused subscription to it.
inline std::string PublishTo(std::string_view subject) {
  return "publish to \"" + std::string(subject) + "\"";
}
inline std::string SubscriptionTo(std::string_view subject) {
  return "subscription to \"" + std::string(subject);
}

}  // namespace zeroconfig::testing
