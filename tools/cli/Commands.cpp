#include "Commands.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <iostream>
#include <vector>

#include "Diagnosis.h"
#include "NodeOutput.h"
#include "Table.h"
#include "Text.h"
#include "servicebus/Client.h"
#include "zeroconfig/MessageToNodeList.h"
#include "zeroconfig/NodeFilter.h"
#include "zeroconfig/QueryExchange.h"
#include "zeroconfig/ZeroConfig.h"

namespace zeroconfig::cli {

using ORVA::ServiceBus::Controller::Client;
using ORVA::ServiceBus::Controller::SendStatus;
using ORVA::ZeroConfig::QueryAnswer;
using ORVA::ZeroConfig::ServiceNode;
using ORVA::ZeroConfig::ServiceTypeID;

// The query runs as the library's operations do, on their own send path,
// so that one send both finds the nodes and tells why there are none.
int RunQuery(const QueryOptions& query) {
  Client::gDefMSTimeOut = query.timeout_ms;
  std::vector<ServiceNode> nodes;
  QueryAnswer answer;
  try {
    answer = ORVA::ZeroConfig::SendQuery(query.service_type);
  } catch (const std::exception& error) {
    std::cerr << "zeroconfig: cannot send the query: " << tools::Printable(error.what()) << '\n';
    return 1;
  }
  try {
    if (!answer.strReply.IsEmpty()) ORVA::ZeroConfig::MessageToNodeList(answer.strReply, nodes);
  } catch (const std::exception& error) {
    std::cerr << "zeroconfig: cannot decode the answer: " << tools::Printable(error.what()) << '\n';
    return 3;
  }
  if (query.filter != Filter::All) ORVA::ZeroConfig::KeepOnly(query.filter == Filter::Local, nodes);

  if (query.json) {
    PrintNodeJson(std::cout, nodes);
  } else if (!nodes.empty()) {
    PrintNodeTable(std::cout, nodes);
  }
  if (!nodes.empty()) return 0;
  std::cerr << "zeroconfig: no nodes found: " << tools::Printable(WhyNoNodes(query, answer))
            << '\n';
  return 1;
}

int RunConfirm() {
  const SendStatus status = ORVA::ZeroConfig::SendConfirm();
  if (status != SendStatus::Sent) {
    std::cerr << "zeroconfig: confirm command not sent: "
              << tools::Printable(WhyNotSent(status, Client::gDefMSTimeOut)) << '\n';
    return 1;
  }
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

int CheckOutput(int status) {
  errno = 0;
  std::cout.flush();
  const int error = errno;
  if (std::cout.good()) return status;
  std::cerr << "zeroconfig: cannot write the output";
  if (error != 0) std::cerr << ": " << std::strerror(error);
  std::cerr << '\n';
  return kOutputFailed;
}

}  // namespace zeroconfig::cli
