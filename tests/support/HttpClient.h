#pragma once

#include <chrono>
#include <string>

namespace zeroconfig::testing {

// A TCP connection to host:port, host an IPv4 or IPv6 address ("::1"); -1
// when refused. The caller closes it.
int ConnectTcp(const std::string& host, int port);

// Sends `request` whole on `fd`, reads until the server closes or `limit`
// has passed, closes `fd` and returns what came.
std::string HttpExchange(int fd, const std::string& request,
                         std::chrono::steady_clock::duration limit = std::chrono::seconds(30));

struct HttpAnswer {
  int status = 0;  // 0 when no whole answer came
  std::string body;
};

// GET path of host:port over HTTP/1.1, answered within `limit`.
HttpAnswer HttpGet(const std::string& host, int port, const std::string& path,
                   std::chrono::steady_clock::duration limit = std::chrono::seconds(30));

}  // namespace zeroconfig::testing
