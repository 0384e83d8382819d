#include "RouteInterest.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

namespace zeroconfig::testing {
namespace {

// The body of the answer to an HTTP GET of `path` on 127.0.0.1:`port`.
std::string HttpGet(int port, const std::string& path) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  const timeval bound{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  std::string response;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    // HTTP/1.0: the server closes the connection after its answer.
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      char chunk[4096];
      for (ssize_t count; (count = recv(fd, chunk, sizeof chunk, 0)) > 0;) {
        response.append(chunk, static_cast<std::size_t>(count));
      }
    }
  }
  close(fd);
  const std::size_t body = response.find("\r\n\r\n");
  if (body == std::string::npos) throw std::runtime_error("no answer from the monitoring port");
  return response.substr(body + 4);
}

}  // namespace

int RoutesWithInterest(const NatsServer& server, const std::string& subject) {
  if (server.monitoring_port() == 0) throw std::logic_error("the server has no monitoring port");
  const nlohmann::json routez =
      nlohmann::json::parse(HttpGet(server.monitoring_port(), "/routez?subs=1"));
  int routes = 0;
  for (const nlohmann::json& route : routez.value("routes", nlohmann::json::array())) {
    for (const nlohmann::json& entry : route.value("subscriptions_list", nlohmann::json::array())) {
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
  while (RoutesWithInterest(server, subject) != routes) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace zeroconfig::testing
