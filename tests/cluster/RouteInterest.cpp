/*
 * Counts cluster routes by reading the server's monitoring JSON afresh on each call, and waits by
 * repeating that count.
 */
#include "RouteInterest.h"

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

namespace zeroconfig::testing {

int RoutesWithInterest(const NatsServer& server, const std::string& subject) {
  const nlohmann::json routez = nlohmann::json::parse(server.Monitor("/routez?subs=1"));
  int routes = 0;
  // A missing list reads as empty, so no routes gives 0.
  for (const nlohmann::json& route : routez.value("routes", nlohmann::json::array())) {
    for (const nlohmann::json& entry : route.value("subscriptions_list", nlohmann::json::array())) {
      // Exact text match: a wildcard subscription covering the subject doesn't count. The break
      // counts a route once, however often it lists the subject.
      if (entry == subject) {
        ++routes;
        break;
      }
    }
  }
  return routes;
}

bool AwaitRoutesWithInterest(const NatsServer& server, const std::string& subject, int routes,
                             std::chrono::milliseconds bound) {
  const auto give_up = std::chrono::steady_clock::now() + bound;
  // Waits for equality, so 0 awaits forgotten interest.
  while (RoutesWithInterest(server, subject) != routes) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace zeroconfig::testing
