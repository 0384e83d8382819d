#include "platform/bus/BusSocket.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace ORVA::ServiceBus::Controller {

namespace {

// The state column of an established connection.
constexpr char kEstablished[] = "01";

struct DirectoryCloser {
  void operator()(DIR* directory) const { closedir(directory); }
};

// A local address as the kernel's socket tables print it: the address in
// 32-bit words of the machine's byte order, then the port, all in hex.
std::string TableAddress(const char* ip, int port, bool& ipv6) {
  char text[64] = {};
  in_addr v4{};
  in6_addr v6{};
  if (inet_pton(AF_INET, ip, &v4) == 1) {
    ipv6 = false;
    std::snprintf(text, sizeof text, "%08X:%04X", v4.s_addr, static_cast<unsigned>(port));
  } else if (inet_pton(AF_INET6, ip, &v6) == 1) {
    ipv6 = true;
    std::uint32_t words[4];
    std::memcpy(words, &v6, sizeof words);
    std::snprintf(text, sizeof text, "%08X%08X%08X%08X:%04X", words[0], words[1], words[2],
                  words[3], static_cast<unsigned>(port));
  }
  return text;
}

// The inode of the TCP connection bound to `local` in the table at `path`, as
// "socket:[inode]"; empty when none is.
std::string SocketBoundTo(const char* path, const std::string& local) {
  std::ifstream table(path);
  std::string line;
  std::getline(table, line);  // the column heads
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, address, remote, state, queues, timer, retransmits, uid, timeouts, inode;
    fields >> slot >> address >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeouts >> inode;
    if (address == local && state == kEstablished) return "socket:[" + inode + "]";
  }
  return {};
}

}  // namespace

// The socket is found without touching any other descriptor: its inode comes
// from the kernel's TCP table, its number from the links in /proc/self/fd.
void MarkCloseOnExec(natsConnection* connection) {
  char* raw_ip = nullptr;
  int port = 0;
  if (natsConnection_GetLocalIPAndPort(connection, &raw_ip, &port) != NATS_OK) return;
  const std::unique_ptr<char, decltype(&std::free)> ip(raw_ip, &std::free);
  bool ipv6 = false;
  const std::string local = TableAddress(ip.get(), port, ipv6);
  if (local.empty()) return;
  const std::string socket =
      SocketBoundTo(ipv6 ? "/proc/self/net/tcp6" : "/proc/self/net/tcp", local);
  if (socket.empty()) return;

  const std::unique_ptr<DIR, DirectoryCloser> descriptors(opendir("/proc/self/fd"));
  if (descriptors == nullptr) return;
  while (const dirent* entry = readdir(descriptors.get())) {
    char target[64] = {};
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    if (readlink(link.c_str(), target, sizeof target - 1) <= 0 || socket != target) continue;
    const int fd = std::atoi(entry->d_name);
    fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
    return;
  }
}

}  // namespace ORVA::ServiceBus::Controller
