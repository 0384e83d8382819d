#include "NodeOutput.h"

#include <string>

#include "NodeJson.h"
#include "Table.h"

namespace zeroconfig::cli {

using ORVA::ZeroConfig::ServiceNode;

void PrintNodeTable(std::ostream& out, const std::vector<ServiceNode>& nodes) {
  const std::vector<Column> columns = {{"NAME"},    {"TYPE"},       {"DISPLAY TEXT"}, {"HOST"},
                                       {"ADDRESS"}, {"PORT", true}, {"LOCAL"},        {"ONLINE"}};
  std::vector<std::vector<std::string>> rows;
  rows.reserve(nodes.size());
  for (const ServiceNode& node : nodes) {
    rows.push_back({node.ServiceName, node.ServiceType, node.DisplayText, node.HostName,
                    node.IPAddress, std::to_string(node.TCPPort), node.IsLocal ? "yes" : "no",
                    node.IsOnline ? "yes" : "no"});
  }
  PrintTable(out, columns, rows);
}

void PrintNodeJson(std::ostream& out, const std::vector<ServiceNode>& nodes) {
  std::string text = "[";
  for (const ServiceNode& node : nodes) {
    text += text.size() == 1 ? "\n  " : ",\n  ";
    tools::AppendNodeJson(text, node, tools::MessageForm::Text);
  }
  text += nodes.empty() ? "]\n" : "\n]\n";
  out << text;
}

}  // namespace zeroconfig::cli
