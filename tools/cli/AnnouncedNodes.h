#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "zeroconfig/ServiceNode.h"

namespace zeroconfig::cli {

// A nodes file that announce cannot use. The message reads
// "FILE: what is wrong" or "FILE: node N: what is wrong" (N from 1).
class AnnouncedNodesError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The nodes to announce from `path`, a file in the service's nodes-file
// format: a JSON array of at least one object with the members
// "ServiceType", "ServiceName" (strings) and "TCPPort" (an integer from 0 to
// 65535), and, when present, "DisplayText", "HostName", "IPAddress"
// (strings), "Message" (any JSON value, kept as compact JSON text),
// "IsLocal" and "IsOnline" (booleans, ignored: they are the service's to
// set); any other member is refused. Text must be printable UTF-8 within the
// service's bounds (AnnouncedNodeFault), and no two nodes may have the same
// type and name. The file is opened as a regular file of
// at most tools::kMaxFileSize bytes. Throws AnnouncedNodesError, and
// std::bad_alloc when memory runs out.
std::vector<ORVA::ZeroConfig::ServiceNode> ReadAnnouncedNodes(const std::string& path);

}  // namespace zeroconfig::cli
