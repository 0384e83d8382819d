#include "platform/bus/BusSocket.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace ORVA::ServiceBus::Controller {

namespace {

// The numeric host and port of a socket address; false for other families.
bool AddressText(const sockaddr_storage& address, std::string& host, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    port = ntohs(in.sin_port);
    host = inet_ntop(AF_INET, &in.sin_addr, text, sizeof text) != nullptr ? text : "";
  } else if (address.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    port = ntohs(in6.sin6_port);
    host = inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text) != nullptr ? text : "";
  } else {
    return false;
  }
  return !host.empty();
}

// True when `fd` is a connected TCP socket bound to `host`:`port`.
bool IsBoundTo(int fd, const std::string& host, int port) {
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode)) return false;
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return false;
  sockaddr_storage peer{};
  length = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return false;
  std::string local_host;
  int local_port = 0;
  return AddressText(local, local_host, local_port) && local_port == port && local_host == host;
}

struct DirectoryCloser {
  void operator()(DIR* directory) const { closedir(directory); }
};

}  // namespace

void MarkCloseOnExec(natsConnection* connection) {
  char* raw_ip = nullptr;
  int port = 0;
  if (natsConnection_GetLocalIPAndPort(connection, &raw_ip, &port) != NATS_OK) return;
  const std::unique_ptr<char, decltype(&std::free)> ip(raw_ip, &std::free);
  const std::unique_ptr<DIR, DirectoryCloser> descriptors(opendir("/proc/self/fd"));
  if (descriptors == nullptr) return;
  const int own = dirfd(descriptors.get());
  while (const dirent* entry = readdir(descriptors.get())) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == own) continue;
    const int descriptor = static_cast<int>(fd);
    if (IsBoundTo(descriptor, ip.get(), port)) {
      fcntl(descriptor, F_SETFD, fcntl(descriptor, F_GETFD) | FD_CLOEXEC);
      return;
    }
  }
}

}  // namespace ORVA::ServiceBus::Controller
