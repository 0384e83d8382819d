#include "ListeningSockets.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

namespace zeroconfig::service {
namespace {

// "HOST:PORT" of a resolved address, an IPv6 host in brackets.
std::string Shown(const addrinfo& found, int port) {
  char host[NI_MAXHOST] = {};
  if (getnameinfo(found.ai_addr, found.ai_addrlen, host, sizeof host, nullptr, 0, NI_NUMERICHOST) !=
      0) {
    return "an address";
  }
  const ListenAddress resolved{
      found.ai_family == AF_INET6 ? ListenAddress::Kind::IPv6 : ListenAddress::Kind::IPv4, host,
      port};
  return resolved.ToString();
}

std::variant<tools::FileDescriptor, std::string> ListenOnOne(const addrinfo& found, int port,
                                                             bool ipv6_alone) {
  tools::FileDescriptor socket_fd(
      socket(found.ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket_fd.valid()) return "cannot open a socket: " + std::string(std::strerror(errno));
  const int on = 1;
  // A restart binds again at once, past connections of the last run that
  // linger in TIME_WAIT; a listener that runs still keeps its address.
  setsockopt(socket_fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (ipv6_alone) setsockopt(socket_fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  if (bind(socket_fd.get(), found.ai_addr, found.ai_addrlen) != 0 ||
      listen(socket_fd.get(), SOMAXCONN) != 0) {
    const int error = errno;
    return "cannot bind " + Shown(found, port) + ": " + std::strerror(error);
  }
  return socket_fd;
}

}  // namespace

std::variant<std::vector<tools::FileDescriptor>, std::string> ListenOn(
    const ListenAddress& address) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV |
                   (address.kind == ListenAddress::Kind::HostName ? 0 : AI_NUMERICHOST);
  addrinfo* found = nullptr;
  const std::string port = std::to_string(address.port);
  if (const int error = getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found);
      error != 0) {
    return "cannot resolve " + address.host + ": " + gai_strerror(error);
  }
  const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(found, &freeaddrinfo);
  // An IPv6 socket takes IPv4 too, unless told not to, and would clash
  // with an IPv4 address of the same name.
  const bool several = found->ai_next != nullptr;
  std::vector<tools::FileDescriptor> sockets;
  std::vector<std::string> bound;  // a name may list an address twice
  for (const addrinfo* each = found; each != nullptr; each = each->ai_next) {
    std::string shown = Shown(*each, address.port);
    if (std::find(bound.begin(), bound.end(), shown) != bound.end()) continue;
    bound.push_back(std::move(shown));
    auto listening = ListenOnOne(*each, address.port, several && each->ai_family == AF_INET6);
    if (auto* why = std::get_if<std::string>(&listening)) return std::move(*why);
    sockets.push_back(std::get<tools::FileDescriptor>(std::move(listening)));
  }
  return sockets;
}

}  // namespace zeroconfig::service
