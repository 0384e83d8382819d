#include "platform/bus/BusSocket.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace ORVA::ServiceBus::Controller {

namespace {

struct DirectoryCloser {
  void operator()(DIR* directory) const { closedir(directory); }
};

// A numeric address in the form the socket diagnostics take; false when
// `ip` is not one.
bool PutAddress(const std::string& ip, int& family, __be32 (&into)[4]) {
  if (inet_pton(AF_INET, ip.c_str(), &into[0]) == 1) {
    family = AF_INET;
    return true;
  }
  family = AF_INET6;
  return inet_pton(AF_INET6, ip.c_str(), &into[0]) == 1;
}

// Reads the socket list that `diag` was asked for: the inodes of the sockets
// whose local end is `address` (its first `address_bytes`) and `port` (in
// network order) and that have a peer.
std::vector<unsigned> FindLocalEnd(int diag, std::size_t address_bytes, const __be32 (&address)[4],
                                   __be16 port) {
  // The kernel sends the list in datagrams of up to a page or so each.
  std::vector<char> answer(32768);
  std::vector<unsigned> inodes;
  for (;;) {
    const ssize_t length = recv(diag, answer.data(), answer.size(), 0);
    if (length <= 0) return inodes;
    // Messages follow each other at their aligned lengths (NLMSG_NEXT), each
    // with its data after the aligned header (NLMSG_DATA).
    for (std::size_t at = 0; at + NLMSG_HDRLEN <= static_cast<std::size_t>(length);) {
      nlmsghdr reply{};
      std::memcpy(&reply, answer.data() + at, sizeof reply);
      if (reply.nlmsg_len < NLMSG_HDRLEN ||
          at + reply.nlmsg_len > static_cast<std::size_t>(length) ||
          reply.nlmsg_type != SOCK_DIAG_BY_FAMILY) {
        return inodes;  // the end, or an error
      }
      const std::size_t data = at + NLMSG_HDRLEN;
      at += NLMSG_ALIGN(reply.nlmsg_len);
      if (reply.nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
      inet_diag_msg diagnostics{};
      std::memcpy(&diagnostics, answer.data() + data, sizeof diagnostics);
      if (diagnostics.id.idiag_sport == port && diagnostics.id.idiag_dport != 0 &&
          std::memcmp(diagnostics.id.idiag_src, address, address_bytes) == 0) {
        inodes.push_back(diagnostics.idiag_inode);
      }
    }
  }
}

// The inodes of the TCP connections whose local end is `local_ip`:`local_port`,
// from the kernel's socket diagnostics: every TCP socket of the address's
// family is listed and those with that local end and a peer are taken (in
// the machine's other processes a socket may share the end). The peer is not
// asked for, since the URL connected to may name it by a host name, or by one
// of several addresses a name stands for.
std::vector<unsigned> ConnectionInodes(const std::string& local_ip, int local_port) {
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  int family = 0;
  __be32 local_address[4] = {};
  if (!PutAddress(local_ip, family, local_address)) return {};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  message.request.sdiag_family = static_cast<__u8>(family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;

  const int diag = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (diag < 0) return {};
  std::vector<unsigned> inodes;
  if (send(diag, &message, sizeof message, 0) == sizeof message) {
    inodes = FindLocalEnd(diag, family == AF_INET ? 4 : 16, local_address,
                          htons(static_cast<std::uint16_t>(local_port)));
  }
  close(diag);
  return inodes;
}

}  // namespace

// The socket is found without touching any other descriptor: its inode comes
// from the kernel's socket diagnostics, its number from the links in
// /proc/self/fd.
void MarkCloseOnExec(natsConnection* connection) {
  char* raw_ip = nullptr;
  int local_port = 0;
  if (natsConnection_GetLocalIPAndPort(connection, &raw_ip, &local_port) != NATS_OK) return;
  const std::unique_ptr<char, decltype(&std::free)> local_ip(raw_ip, &std::free);
  std::vector<std::string> socket_links;
  for (const unsigned inode : ConnectionInodes(local_ip.get(), local_port)) {
    socket_links.push_back("socket:[" + std::to_string(inode) + "]");
  }
  if (socket_links.empty()) return;

  const std::unique_ptr<DIR, DirectoryCloser> descriptors(opendir("/proc/self/fd"));
  if (descriptors == nullptr) return;
  while (const dirent* entry = readdir(descriptors.get())) {
    char target[64] = {};
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    if (readlink(link.c_str(), target, sizeof target - 1) <= 0 ||
        std::find(socket_links.begin(), socket_links.end(), target) == socket_links.end()) {
      continue;
    }
    const int fd = std::atoi(entry->d_name);
    fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
    return;
  }
}

}  // namespace ORVA::ServiceBus::Controller
