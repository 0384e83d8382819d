/*
 * Writes one node as a JSON object at the end of the caller's string, with its members in a fixed
 * order. Text goes through AppendJsonString, while the port and the flags are written bare.
 */
#include "NodeJson.h"

#include <string_view>

#include "JsonText.h"

namespace zeroconfig::tools {
namespace {

// Appends the key of a member, after a comma unless it is the object's first.
void AppendKey(std::string& out, std::string_view name) {
  // Needs a non-empty string; AppendNodeJson ensures that by writing the brace first.
  if (out.back() != '{') out += ',';
  out += '"';
  out += name;
  out += "\":";
}

}  // namespace

void AppendNodeJson(std::string& out, const ORVA::ZeroConfig::ServiceNode& node,
                    MessageForm message) {
  out += '{';
  AppendKey(out, "ServiceName");
  AppendJsonString(out, node.ServiceName);
  AppendKey(out, "ServiceType");
  AppendJsonString(out, node.ServiceType);
  AppendKey(out, "DisplayText");
  AppendJsonString(out, node.DisplayText);
  AppendKey(out, "HostName");
  AppendJsonString(out, node.HostName);
  AppendKey(out, "IPAddress");
  AppendJsonString(out, node.IPAddress);
  AppendKey(out, "TCPPort");
  out += std::to_string(node.TCPPort);
  AppendKey(out, "IsLocal");
  out += node.IsLocal ? "true" : "false";
  AppendKey(out, "IsOnline");
  out += node.IsOnline ? "true" : "false";
  AppendKey(out, "Message");
  if (message == MessageForm::JsonValue) {
    // Copied as it stands, so it must already be valid JSON; PrintNodeJson chooses this form only
    // after a successful parse.
    out += node.JSON;
  } else {
    AppendJsonString(out, node.JSON);
  }
  out += '}';
}

}  // namespace zeroconfig::tools
