#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "zeroconfig/ServiceNode.h"

namespace zeroconfig::cli {

// A nodes file that announce cannot use. The message reads
// "FILE:LINE:COLUMN: what is wrong" for a fault of the format,
// "FILE: node N: what is wrong" (N from 1) for a node beyond the service's
// bounds, and "FILE: what is wrong" otherwise.
class AnnouncedNodesError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The nodes to announce from `path`, a file in the service's nodes-file
// format (ORVA::ZeroConfig::ReadNodesFile) of which only "ServiceType",
// "ServiceName" and "TCPPort" are required; "IsLocal" and "IsOnline" are
// read and ignored, as they are the service's to set. At least one node,
// each within the service's bounds (AnnouncedNodeFault). The file is opened
// as a regular file of at most tools::kMaxFileSize bytes. Throws
// AnnouncedNodesError, and std::bad_alloc when memory runs out.
std::vector<ORVA::ZeroConfig::ServiceNode> ReadAnnouncedNodes(const std::string& path);

}  // namespace zeroconfig::cli
