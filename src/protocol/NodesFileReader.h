#pragma once

#include <stdexcept>
#include <string_view>
#include <vector>

#include "protocol/JsonFault.h"
#include "zeroconfig/ServiceNode.h"

namespace ORVA::ZeroConfig {

// A nodes file that cannot be used. The message reads
// "FILE:LINE:COLUMN: what is wrong" (or "FILE: what is wrong" when the fault
// has no position, such as a file that cannot be read).
class NodesFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The members a node of a nodes file must have.
enum class NodeMembers {
  // Every member: the service serves the file's nodes as they stand.
  kEvery,
  // "ServiceType", "ServiceName" and "TCPPort": an announcer takes the rest
  // as empty, and IsLocal and IsOnline are the service's to set.
  kAnnounced,
};

// The nodes of a nodes file, text in UTF-8: a JSON array of objects with the
// members "ServiceName", "ServiceType", "DisplayText", "HostName" and
// "IPAddress" (strings), "TCPPort" (an integer from 0 to 65535), "IsLocal"
// and "IsOnline" (booleans) and "Message" (any JSON value nested at most
// kMaxMessageDepth levels, kept in the node's JSON field as compact JSON
// text), each member at most once and no other, those `members` names
// present; no two nodes have the same type and name. The text must be valid
// UTF-8, without a byte-order mark. A text that is not JSON, and a Message,
// are named and placed by `locate_fault` (by simdjson's rules and names at
// the reader's position when null). `file_name` only labels the errors.
// Throws NodesFileError, and std::bad_alloc when memory runs out.
std::vector<ServiceNode> ReadNodesFile(std::string_view text, std::string_view file_name,
                                       NodeMembers members, JsonFaultLocator locate_fault);

}  // namespace ORVA::ZeroConfig
