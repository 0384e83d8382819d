#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "zeroconfig/ServiceNode.h"

namespace zeroconfig::service {

// One node as the nodes file describes it, text in UTF-8. Its JSON field
// holds the node's "Message" member as compact JSON text (a string with its
// quotation marks), ready to go into an answer as it is.
using Node = ORVA::ZeroConfig::ServiceNode;

// A nodes file that cannot be used. The message reads
// "FILE:LINE:COLUMN: what is wrong" (or "FILE: what is wrong" when the fault
// has no position, such as a file that cannot be read).
class NodesFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The nodes of a nodes file: a JSON array of objects, each with exactly the
// members "ServiceName", "ServiceType", "DisplayText", "HostName" and
// "IPAddress" (strings), "TCPPort" (an integer from 0 to 65535), "IsLocal"
// and "IsOnline" (booleans) and "Message" (any JSON value nested at most
// kMaxMessageDepth levels); no two nodes have the same type and name. The
// file must be
// valid UTF-8, without a byte-order mark, and JSON by the rules the library
// decodes answers with. `path` is opened as a regular file and nothing else,
// of at most tools::kMaxFileSize (64 MiB). Throws NodesFileError, also when
// the memory to load the file runs out.
std::vector<Node> LoadNodesFile(const std::string& path);

// The same for text already in memory; `file_name` only labels the errors.
// Throws NodesFileError, and std::bad_alloc when memory runs out.
std::vector<Node> ParseNodes(std::string_view text, std::string_view file_name);

}  // namespace zeroconfig::service
