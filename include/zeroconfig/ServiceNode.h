#pragma once

#include <cstdint>
#include <string>

namespace ORVA::ZeroConfig {

// One service node as the ZeroConfig service reports it. A query appends one
// record per reported node to the caller's list; the caller owns the records.
//
// Text is UTF-8. A default record holds empty strings, false and 0 (this
// native form has no null text); a record filled by a query carries text,
// possibly empty, in every text field.
struct ServiceNode {
  std::string ServiceName;
  std::string ServiceType;
  // The node's display text; its host name when the service reports none.
  std::string DisplayText;
  std::string HostName;
  std::string IPAddress;
  // The service's local mark of the node; QueryLocal and QueryRemote filter on it.
  bool IsLocal = false;
  bool IsOnline = false;
  std::int32_t TCPPort = 0;
  // The node's "Message" member: its text, or its JSON text when it is an
  // object, an array, a number or a boolean.
  std::string JSON;
};

}  // namespace ORVA::ZeroConfig
