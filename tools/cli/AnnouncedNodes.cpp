#include "AnnouncedNodes.h"

#include <simdjson.h>

#include <string_view>
#include <utility>

#include "AnnouncedText.h"
#include "NodeNumbers.h"
#include "RegularFile.h"

namespace zeroconfig::cli {
namespace {

using ORVA::ZeroConfig::ServiceNode;

constexpr std::int64_t kLargestPort = 65535;

// `key` between quotation marks, for the messages.
std::string Quoted(std::string_view key) {
  std::string quoted(1, '"');
  quoted.append(key);
  quoted.push_back('"');
  return quoted;
}

// Reads one member of a node into `node`; false, with `fault` set, when it
// is not one the format has or holds the wrong kind of value.
bool ReadMember(std::string_view key, simdjson::dom::element value, ServiceNode& node,
                std::string& fault) {
  std::string* text = nullptr;
  if (key == "ServiceType") text = &node.ServiceType;
  if (key == "ServiceName") text = &node.ServiceName;
  if (key == "DisplayText") text = &node.DisplayText;
  if (key == "HostName") text = &node.HostName;
  if (key == "IPAddress") text = &node.IPAddress;
  if (text != nullptr) {
    std::string_view string;
    if (value.get_string().get(string) != simdjson::SUCCESS) {
      fault = Quoted(key) + " is not a string";
      return false;
    }
    *text = std::string(string);
    return true;
  }
  if (key == "TCPPort") {
    std::int64_t port = 0;
    if (value.get_int64().get(port) != simdjson::SUCCESS || port < 0 || port > kLargestPort) {
      fault = "\"TCPPort\" is not an integer from 0 to 65535";
      return false;
    }
    node.TCPPort = static_cast<std::int32_t>(port);
    return true;
  }
  if (key == "Message") {
    node.JSON = simdjson::minify(value);
    return true;
  }
  if (key == "IsLocal" || key == "IsOnline") {
    if (!value.is_bool()) {
      fault = Quoted(key) + " is not a boolean";
      return false;
    }
    return true;
  }
  fault = "unknown member " + Quoted(key);
  return false;
}

// The node `element` describes; throws with `where` in the message.
ServiceNode NodeOf(simdjson::dom::element element, const std::string& where) {
  simdjson::dom::object object;
  if (element.get_object().get(object) != simdjson::SUCCESS) {
    throw AnnouncedNodesError(where + "is not a JSON object");
  }
  ServiceNode node;
  bool has_type = false;
  bool has_name = false;
  bool has_port = false;
  for (const auto [key, value] : object) {
    std::string fault;
    if (!ReadMember(key, value, node, fault)) throw AnnouncedNodesError(where + fault);
    has_type = has_type || key == "ServiceType";
    has_name = has_name || key == "ServiceName";
    has_port = has_port || key == "TCPPort";
  }
  if (!has_type || !has_name || !has_port) {
    throw AnnouncedNodesError(where + "needs \"ServiceType\", \"ServiceName\" and \"TCPPort\"");
  }
  return node;
}

}  // namespace

std::vector<ServiceNode> ReadAnnouncedNodes(const std::string& path) {
  std::string text;
  try {
    text = tools::ReadRegularFile(path);
  } catch (const tools::FileError& error) {
    throw AnnouncedNodesError(error.what());
  }
  simdjson::dom::parser parser;
  simdjson::dom::element document;
  if (const auto error = parser.parse(text).get(document); error != simdjson::SUCCESS) {
    throw AnnouncedNodesError(path + ": not valid JSON (" + simdjson::error_message(error) + ")");
  }
  simdjson::dom::array array;
  if (document.get_array().get(array) != simdjson::SUCCESS) {
    throw AnnouncedNodesError(path + ": not a JSON array of nodes");
  }
  std::vector<ServiceNode> nodes;
  tools::NodeNumbers numbers;
  for (const simdjson::dom::element element : array) {
    const std::size_t number = nodes.size() + 1;
    const std::string where = path + ": node " + std::to_string(number) + ": ";
    ServiceNode node = NodeOf(element, where);
    // Checked against the service's bounds here, so that a node the service
    // would refuse, or the bus could not carry, stops the command before
    // anything is announced.
    if (const std::string fault = tools::AnnouncedNodeFault(node); !fault.empty()) {
      throw AnnouncedNodesError(where + fault);
    }
    if (const auto first = numbers.Add(node, number)) {
      throw AnnouncedNodesError(where + "has the type and name of node " + std::to_string(*first));
    }
    nodes.push_back(std::move(node));
  }
  if (nodes.empty()) throw AnnouncedNodesError(path + ": no nodes");
  return nodes;
}

}  // namespace zeroconfig::cli
