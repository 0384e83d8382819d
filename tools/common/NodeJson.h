#pragma once

#include <string>

#include "zeroconfig/ServiceNode.h"

namespace zeroconfig::tools {

// What a node's JSON field holds, and so how its "Message" member is written.
enum class MessageForm {
  JsonValue,  // compact JSON text, written as that value
  Text,       // plain text, written as a JSON string
};

// Appends `node` to `out` as one JSON object with the members "ServiceName",
// "ServiceType", "DisplayText", "HostName", "IPAddress" (strings), "TCPPort"
// (a number), "IsLocal", "IsOnline" (booleans) and "Message", in this order.
void AppendNodeJson(std::string& out, const ORVA::ZeroConfig::ServiceNode& node,
                    MessageForm message);

}  // namespace zeroconfig::tools
