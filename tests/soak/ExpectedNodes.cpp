/*
 * Loads the nodes a run should find from a JSON file and judges query results against them. The
 * constructor groups the nodes by service type and refuses a file it cannot use, so Check can rely
 * on by_type_ being filled. Check pairs each found record with one expected node through Matches
 * and returns an empty string on success, or else a message in which Describe prints the record at
 * fault.
 */
#include "ExpectedNodes.h"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace zeroconfig::soak {
namespace {

using ORVA::ZeroConfig::ServiceNode;
// Keeps the members of an object in the file's order, as a query reports them.
using Json = nlohmann::ordered_json;

// A missing member or one that is not a string throws a Json::exception, which the constructor
// turns into an error naming the file.
std::string Text(const Json& node, const char* member) {
  return node.at(member).get<std::string>();
}

}  // namespace

ExpectedNodes::ExpectedNodes(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  Json file;
  try {
    file = Json::parse(in);
    for (const Json& node : file) {
      Node expected;
      ServiceNode& record = expected.record;
      record.ServiceName = Text(node, "ServiceName");
      record.ServiceType = Text(node, "ServiceType");
      record.HostName = Text(node, "HostName");
      // A node without a display text is reported with its host name.
      record.DisplayText = Text(node, "DisplayText");
      if (record.DisplayText.empty()) record.DisplayText = record.HostName;
      record.IPAddress = Text(node, "IPAddress");
      record.TCPPort = node.at("TCPPort").get<std::int32_t>();
      record.IsLocal = node.at("IsLocal").get<bool>();
      record.IsOnline = node.at("IsOnline").get<bool>();
      const Json& message = node.at("Message");
      // Strings and null are later compared character by character, null as an empty text. Any
      // other value is kept as its compact dump and compared as JSON.
      expected.message_is_text = message.is_string() || message.is_null();
      record.JSON = message.is_string() ? message.get<std::string>()
                    : message.is_null() ? std::string()
                                        : message.dump();
      // This test has to come before the insertion below, which creates the key; types_ thus lists
      // each type once, in the order of first appearance.
      if (!by_type_.contains(record.ServiceType)) types_.push_back(record.ServiceType);
      by_type_[record.ServiceType].push_back(std::move(expected));
    }
  } catch (const Json::exception& error) {
    throw std::runtime_error(path.string() + ": " + error.what());
  }
  for (const auto& [type, nodes] : by_type_) {
    const auto local = std::count_if(nodes.begin(), nodes.end(),
                                     [](const Node& node) { return node.record.IsLocal; });
    // Three nodes of which two are local pass, three local ones do not. With both kinds present, a
    // selection of either kind has at least one node to find.
    if (local == 0 || local == static_cast<std::ptrdiff_t>(nodes.size())) {
      throw std::runtime_error(path.string() + ": the type \"" + type +
                               "\" needs both local and remote nodes");
    }
  }
  if (types_.empty()) throw std::runtime_error(path.string() + ": no nodes");
}

bool ExpectedNodes::Matches(const Node& expected, const ServiceNode& found) {
  const ServiceNode& record = expected.record;
  if (found.ServiceName != record.ServiceName || found.ServiceType != record.ServiceType ||
      found.DisplayText != record.DisplayText || found.HostName != record.HostName ||
      found.IPAddress != record.IPAddress || found.TCPPort != record.TCPPort ||
      found.IsLocal != record.IsLocal || found.IsOnline != record.IsOnline) {
    return false;
  }
  if (expected.message_is_text) return found.JSON == record.JSON;
  // Any JSON text of the same value, whatever its spacing.
  const Json value = Json::parse(found.JSON, nullptr, false);
  // With exceptions turned off, text that does not parse yields a discarded value and so no match.
  // Members keep their order in the dump, so {"a": 1, "b": 2} matches {"a":1,"b":2} but not
  // {"b":2,"a":1}.
  return !value.is_discarded() && value.dump() == record.JSON;
}

std::string ExpectedNodes::Check(Selection selection, const std::string& service_type,
                                 std::int32_t count, const std::vector<ServiceNode>& found) const {
  // The sign is tested first because the cast would turn -1 into a huge size.
  if (count < 0 || static_cast<std::size_t>(count) != found.size()) {
    return "returned " + std::to_string(count) + " with " + std::to_string(found.size()) +
           " records in the list";
  }
  // An empty result passes whatever the type and selection, even if nodes of that type are
  // expected; the checks for missing nodes apply once at least one record was found.
  if (found.empty()) return {};
  const auto type = by_type_.find(service_type);
  if (type == by_type_.end()) return "found nodes of a type that no service holds";

  std::vector<const Node*> open;  // the selected nodes not yet found
  for (const Node& node : type->second) {
    // For Local the right side is true and keeps local nodes; for a selection that is neither All
    // nor Local it is false and keeps the remote ones.
    if (selection == Selection::All || node.record.IsLocal == (selection == Selection::Local)) {
      open.push_back(&node);
    }
  }
  // Taken now, since open shrinks with every match and the message below needs the full number.
  const std::size_t selected = open.size();
  for (const ServiceNode& record : found) {
    const auto match = std::find_if(open.begin(), open.end(),
                                    [&record](const Node* node) { return Matches(*node, record); });
    if (match == open.end()) {
      // Searching all nodes of the type again, not just the open ones, tells a repeated or
      // unselected node from a record that matches nothing.
      const bool held = std::any_of(type->second.begin(), type->second.end(),
                                    [&record](const Node& node) { return Matches(node, record); });
      return (held ? "a node found twice or outside the selection: "
                   : "a record that no service holds: ") +
             Describe(record);
    }
    // Each expected node can be matched once, so a second copy of a record fails unless the file
    // holds that node twice.
    open.erase(match);
  }
  // With three nodes selected and two matched, this reports 2 of the 3 and describes the first one
  // left, in file order.
  if (!open.empty()) {
    return "found " + std::to_string(found.size()) + " of the " + std::to_string(selected) +
           " nodes; missing " + Describe(open.front()->record);
  }
  return {};
}

std::string Describe(const ServiceNode& node) {
  Json fields = {{"ServiceName", node.ServiceName},
                 {"ServiceType", node.ServiceType},
                 {"DisplayText", node.DisplayText},
                 {"HostName", node.HostName},
                 {"IPAddress", node.IPAddress},
                 {"TCPPort", node.TCPPort},
                 {"IsLocal", node.IsLocal},
                 {"IsOnline", node.IsOnline},
                 {"JSON", node.JSON}};
  // Invalid UTF-8 in a record is shown, not thrown.
  return fields.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace zeroconfig::soak
