/*
 * Lets tests query a server at a numeric address over plain blocking sockets. HttpGet opens the
 * connection with ConnectTcp and hands the descriptor to HttpExchange, which sends, reads and
 * closes it; HttpGet then cuts the raw bytes into status and body.
 */
#include "HttpClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace zeroconfig::testing {

int ConnectTcp(const std::string& host, int port) {
  sockaddr_storage address{};
  socklen_t length = 0;
  auto* const v4 = reinterpret_cast<sockaddr_in*>(&address);
  auto* const v6 = reinterpret_cast<sockaddr_in6*>(&address);
  // inet_pton accepts only numeric addresses, so a host name such as "localhost" fits neither
  // family and gives -1 without a lookup.
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<std::uint16_t>(port));
    length = sizeof *v4;
  } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<std::uint16_t>(port));
    length = sizeof *v6;
  } else {
    return -1;
  }
  const int fd = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string HttpExchange(int fd, const std::string& request,
                         std::chrono::steady_clock::duration limit) {
  // send may take only part of the request, hence the loop. MSG_NOSIGNAL turns a closed peer into
  // an error instead of a SIGPIPE that would end the test; whatever the server answered before is
  // still read below.
  for (std::size_t sent = 0; sent < request.size();) {
    const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  const auto give_up = std::chrono::steady_clock::now() + limit;
  std::string answer;
  char buffer[4096];
  for (;;) {
    // Worked out anew each round, so that a server trickling bytes cannot stretch the limit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        give_up - std::chrono::steady_clock::now());
    pollfd readable{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) != 1) break;
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return answer;
}

HttpAnswer HttpGet(const std::string& host, int port, const std::string& path,
                   std::chrono::steady_clock::duration limit) {
  const int fd = ConnectTcp(host, port);
  if (fd < 0) return {};
  const std::string shown = host.find(':') == std::string::npos ? host : "[" + host + "]";
  const std::string answer =
      HttpExchange(fd, "GET " + path + " HTTP/1.1\r\nHost: " + shown + "\r\n\r\n", limit);
  const std::size_t body = answer.find("\r\n\r\n");
  // In "HTTP/1.1 200 OK" the prefix takes 9 characters, so the status "200" starts at offset 9;
  // the body starts after the 4 characters of the blank line.
  if (answer.rfind("HTTP/1.1 ", 0) != 0 || body == std::string::npos) return {};
  return {std::stoi(answer.substr(9, 3)), answer.substr(body + 4)};
}

}  // namespace zeroconfig::testing
