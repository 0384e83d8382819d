/*
 * Runs the registry service as a separate process and deals with it as a client would:
 * announcements go out as raw JSON requests and listings come back through the library's query.
 * Both listing functions share one helper that differs only in whether offline nodes are dropped.
 * The message count is read from the server's own monitoring data, so it does not depend on what
 * the service logs.
 */
#include "RegistryHarness.h"

#include <gtest/gtest.h>

#include "support/JetStreamServer.h"
#include "support/ScopedBusUrl.h"
#include "zeroconfig/ZeroConfig.h"

namespace zeroconfig::testing {
namespace {

std::vector<std::string> Names(const std::string& url, const std::string& type, bool online_only) {
  // Query takes no address, so the URL has to be in force before the call and until it returns.
  const ScopedBusUrl bus(url);
  std::vector<ORVA::ZeroConfig::ServiceNode> nodes;
  ORVA::ZeroConfig::ZeroConfig::Query(type, nodes);
  std::vector<std::string> names;
  for (const auto& node : nodes) {
    if (!online_only || node.IsOnline) names.push_back(node.ServiceName);
  }
  return names;
}

}  // namespace

std::unique_ptr<ToolProcess> StartRegistryService(const std::string& url,
                                                  const std::vector<std::string>& extra) {
  std::vector<std::string> arguments = {"--bus", url, "--registry"};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  auto service = std::make_unique<ToolProcess>(ZEROCONFIG_SERVICE_PATH, arguments);
  if (!service->WaitForStderr(kServing, 30000)) {
    ADD_FAILURE() << "the service did not come up: " << service->Stderr();
  }
  return service;
}

nlohmann::json AnnouncementOf(const std::string& type, const std::string& name, int ttl) {
  return {{"ServiceType", type},     {"ServiceName", name}, {"HostName", "h.example"},
          {"IPAddress", "10.0.7.1"}, {"TCPPort", 7700},     {"TTL", ttl}};
}

bool Accepted(const std::string& url, const char* subject, const nlohmann::json& request) {
  const std::string answer = BusRequest(url, subject, request.dump());
  // Empty text would make parse throw, so it is ruled out first; an answer without "Accepted"
  // counts as a refusal.
  return !answer.empty() && nlohmann::json::parse(answer).value("Accepted", false);
}

std::vector<std::string> NamesOf(const std::string& url, const std::string& type) {
  return Names(url, type, false);
}

std::vector<std::string> OnlineNamesOf(const std::string& url, const std::string& type) {
  return Names(url, type, true);
}

long MessagesSentBy(const NatsServer& server, const std::string& name) {
  const auto connections = nlohmann::json::parse(server.Monitor("/connz"))["connections"];
  long sent = 0;
  for (const auto& connection : connections) {
    // Connections may share a name, so their counts are added up; one without a name reads as "".
    if (connection.value("name", "") == name) sent += connection.value("in_msgs", 0L);
  }
  return sent;
}

}  // namespace zeroconfig::testing
