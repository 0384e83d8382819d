#include "Commands.h"

#include <exception>
#include <iostream>
#include <vector>

#include "Diagnosis.h"
#include "NodeOutput.h"
#include "Table.h"
#include "Text.h"
#include "servicebus/Client.h"
#include "zeroconfig/ZeroConfig.h"

namespace zeroconfig::cli {

using ORVA::ZeroConfig::ServiceNode;
using ORVA::ZeroConfig::ServiceTypeID;
using ORVA::ZeroConfig::ZeroConfig;

int RunQuery(const QueryOptions& query) {
  ORVA::ServiceBus::Controller::Client::gDefMSTimeOut = query.timeout_ms;
  std::vector<ServiceNode> nodes;
  try {
    switch (query.filter) {
      case Filter::All:
        ZeroConfig::Query(query.service_type, nodes);
        break;
      case Filter::Local:
        ZeroConfig::QueryLocal(query.service_type, nodes);
        break;
      case Filter::Remote:
        ZeroConfig::QueryRemote(query.service_type, nodes);
        break;
    }
  } catch (const std::exception& error) {
    std::cerr << "zeroconfig: cannot decode the answer: " << tools::Printable(error.what()) << '\n';
    return 3;
  }
  if (query.json) {
    PrintNodeJson(std::cout, nodes);
  } else if (!nodes.empty()) {
    PrintNodeTable(std::cout, nodes);
  }
  std::cout.flush();
  if (!nodes.empty()) return 0;
  std::cerr << "zeroconfig: no nodes found: " << tools::Printable(WhyNoNodes(query)) << '\n';
  return 1;
}

int RunConfirm() {
  ZeroConfig::Confirm();
  std::cout << "confirm command sent\n";
  return 0;
}

int RunTypes() {
  const std::vector<std::vector<std::string>> rows = {
      {"Kelvo", ServiceTypeID::Kelvo}, {"Drevo", ServiceTypeID::Drevo},
      {"Quam", ServiceTypeID::Quam},   {"Silbo", ServiceTypeID::Silbo},
      {"Nerat", ServiceTypeID::Nerat}, {"Ustrel", ServiceTypeID::Ustrel},
      {"Mabri", ServiceTypeID::Mabri}, {"MabriHardware", ServiceTypeID::MabriHardware}};
  PrintTable(std::cout, {{"NAME"}, {"VALUE"}}, rows);
  return 0;
}

}  // namespace zeroconfig::cli
