#include "AnnouncedNodes.h"

#include <utility>

#include "AnnouncedText.h"
#include "RegularFile.h"
#include "protocol/NodesFileReader.h"

namespace zeroconfig::cli {

using ORVA::ZeroConfig::ServiceNode;

std::vector<ServiceNode> ReadAnnouncedNodes(const std::string& path) {
  std::vector<ServiceNode> nodes;
  try {
    nodes = ORVA::ZeroConfig::ReadNodesFile(tools::ReadRegularFile(path), path,
                                            ORVA::ZeroConfig::NodeMembers::kAnnounced, nullptr);
  } catch (const tools::FileError& error) {
    throw AnnouncedNodesError(error.what());
  } catch (const ORVA::ZeroConfig::NodesFileError& error) {
    throw AnnouncedNodesError(error.what());
  }
  if (nodes.empty()) throw AnnouncedNodesError(path + ": no nodes");
  // Checked against the service's bounds here, so that a node the service
  // would refuse, or the bus could not carry, stops the command before
  // anything is announced.
  for (std::size_t index = 0; index < nodes.size(); ++index) {
    if (const std::string fault = tools::AnnouncedNodeFault(nodes[index]); !fault.empty()) {
      throw AnnouncedNodesError(path + ": node " + std::to_string(index + 1) + ": " + fault);
    }
  }
  return nodes;
}

}  // namespace zeroconfig::cli
