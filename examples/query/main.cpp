// Lists the nodes of one service type: query_example [SERVICE_TYPE]
#include <zeroconfig/ZeroConfig.h>

#include <iostream>
#include <vector>

// Queries once into a local list, prints one line per node and then the returned count, and exits
// with 0 whatever that count is.
int main(int argc, char** argv) {
  using ORVA::ZeroConfig::ServiceNode;
  using ORVA::ZeroConfig::ServiceTypeID;
  using ORVA::ZeroConfig::ZeroConfig;

  std::vector<ServiceNode> nodes;
  // argv[1] is a given argument only when argc exceeds 1, so a bare call queries
  // ServiceTypeID::Kelvo.
  const int count = ZeroConfig::Query(argc > 1 ? argv[1] : ServiceTypeID::Kelvo, nodes);
  for (const ServiceNode& node : nodes) {
    std::cout << node.DisplayText << "  " << node.IPAddress << ':' << node.TCPPort
              << (node.IsLocal ? "  local" : "  remote") << '\n';
  }
  std::cout << count << " node(s)\n";
  return 0;
}
