/*
 * Builds the JSON object of one node by appending to a string the caller owns, so objects can be
 * joined into a larger text without copies. AppendKey places the commas by looking at the last
 * character written, which ties it to the opening brace that AppendNodeJson puts down first.
 */
#include "NodeJson.h"

#include <string_view>

#include "JsonText.h"
#include "protocol/MessageShapes.h"

namespace zeroconfig::tools {
namespace {

// Appends the key of a member, after a comma unless it is the object's first.
void AppendKey(std::string& out, std::string_view name) {
  // Needs a non-empty `out`. Text before this object does not matter, as only the last character
  // is read.
  if (out.back() != '{') out += ',';
  out += '"';
  out += name;
  out += "\":";
}

}  // namespace

void AppendNodeJson(std::string& out, const ORVA::ZeroConfig::ServiceNode& node,
                    MessageForm message) {
  out += '{';
  AppendKey(out, ORVA::ZeroConfig::kServiceNameMember);
  AppendJsonString(out, node.ServiceName);
  AppendKey(out, ORVA::ZeroConfig::kServiceTypeMember);
  AppendJsonString(out, node.ServiceType);
  AppendKey(out, ORVA::ZeroConfig::kDisplayTextMember);
  AppendJsonString(out, node.DisplayText);
  AppendKey(out, ORVA::ZeroConfig::kHostNameMember);
  AppendJsonString(out, node.HostName);
  AppendKey(out, ORVA::ZeroConfig::kIPAddressMember);
  AppendJsonString(out, node.IPAddress);
  AppendKey(out, ORVA::ZeroConfig::kTCPPortMember);
  out += std::to_string(node.TCPPort);
  AppendKey(out, ORVA::ZeroConfig::kIsLocalMember);
  out += node.IsLocal ? "true" : "false";
  AppendKey(out, ORVA::ZeroConfig::kIsOnlineMember);
  out += node.IsOnline ? "true" : "false";
  AppendKey(out, ORVA::ZeroConfig::kMessageMember);
  if (message == MessageForm::JsonValue) {
    // Inserted as it stands, so it must already be valid JSON: {"a":1} is written unquoted here,
    // but as "{\"a\":1}" in the other form.
    out += node.JSON;
  } else {
    AppendJsonString(out, node.JSON);
  }
  out += '}';
}

}  // namespace zeroconfig::tools
