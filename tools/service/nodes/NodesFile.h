#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "protocol/NodesFileReader.h"
#include "zeroconfig/ServiceNode.h"

namespace zeroconfig::service {

// One node as the nodes file describes it, text in UTF-8. Its JSON field
// holds the node's "Message" member as compact JSON text (a string with its
// quotation marks), ready to go into an answer as it is.
using Node = ORVA::ZeroConfig::ServiceNode;

using ORVA::ZeroConfig::NodesFileError;

// The nodes of the service's nodes file: every member of every node present
// (ORVA::ZeroConfig::ReadNodesFile), JSON by the rules the library decodes
// answers with. `path` is opened as a regular file and nothing else, of at
// most tools::kMaxFileSize (64 MiB). Throws NodesFileError, also when the
// memory to load the file runs out.
std::vector<Node> LoadNodesFile(const std::string& path);

// The same for text already in memory; `file_name` only labels the errors.
// Throws NodesFileError, and std::bad_alloc when memory runs out.
std::vector<Node> ParseNodes(std::string_view text, std::string_view file_name);

}  // namespace zeroconfig::service
