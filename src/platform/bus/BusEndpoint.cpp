#include "platform/bus/BusEndpoint.h"

#include <cstdlib>

#include "platform/bus/BusNames.h"

namespace ORVA::ServiceBus::Controller {

namespace {

constexpr std::string_view kWhiteSpace = " \t\r\n";

}  // namespace

std::vector<std::string> BusEndpoints(int port) {
  if (const char* list = std::getenv(kEndpointVariable); list != nullptr) {
    std::vector<std::string> endpoints = SplitEndpointList(list);
    if (!endpoints.empty()) return endpoints;
  }
  return {std::string("nats://") + kDefaultHost + ":" + std::to_string(port)};
}

std::vector<std::string> SplitEndpointList(std::string_view list) {
  std::vector<std::string> endpoints;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    std::string_view entry = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);

    const std::size_t first = entry.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos) continue;
    entry = entry.substr(first, entry.find_last_not_of(kWhiteSpace) - first + 1);
    endpoints.emplace_back(entry);
  }
  return endpoints;
}

}  // namespace ORVA::ServiceBus::Controller
