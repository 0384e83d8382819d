// Lists the nodes of one service type: query_example [SERVICE_TYPE]
// Exits 1, saying why on stderr, when no answer came.
#include <zeroconfig/ZeroConfig.h>

#include <iostream>
#include <vector>

int main(int argc, char** argv) {
  using ORVA::ZeroConfig::QueryOutcome;
  using ORVA::ZeroConfig::ServiceNode;
  using ORVA::ZeroConfig::ServiceTypeID;
  using ORVA::ZeroConfig::ZeroConfig;

  std::vector<ServiceNode> nodes;
  QueryOutcome outcome;
  const int count = ZeroConfig::Query(argc > 1 ? argv[1] : ServiceTypeID::Kelvo, nodes, outcome);
  if (outcome != QueryOutcome::Answered) {
    std::cerr << "no answer: QueryOutcome " << static_cast<int>(outcome) << ' '
              << ZeroConfig::LastRefusal() << '\n';
    return 1;
  }
  for (const ServiceNode& node : nodes) {
    std::cout << node.DisplayText << "  " << node.IPAddress << ':' << node.TCPPort
              << (node.IsLocal ? "  local" : "  remote") << '\n';
  }
  std::cout << count << " node(s)\n";
  return 0;
}
