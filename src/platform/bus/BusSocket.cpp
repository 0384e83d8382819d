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

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "platform/bus/BusEndpoint.h"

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

// The inode of the TCP connection from `local` to `remote`, asked of the
// kernel's socket diagnostics for that one connection.
std::optional<unsigned> ConnectionInode(const std::string& local_ip, int local_port,
                                        const std::string& remote_ip, int remote_port) {
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  int family = 0;
  int remote_family = 0;
  if (!PutAddress(local_ip, family, message.request.id.idiag_src) ||
      !PutAddress(remote_ip, remote_family, message.request.id.idiag_dst) ||
      family != remote_family) {
    return std::nullopt;
  }
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.request.sdiag_family = static_cast<__u8>(family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  message.request.id.idiag_sport = htons(static_cast<std::uint16_t>(local_port));
  message.request.id.idiag_dport = htons(static_cast<std::uint16_t>(remote_port));
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  const int diag = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (diag < 0) return std::nullopt;
  alignas(nlmsghdr) char answer[1024];
  const bool asked = send(diag, &message, sizeof message, 0) == sizeof message;
  const ssize_t length = asked ? recv(diag, answer, sizeof answer, 0) : -1;
  close(diag);
  const auto* reply = reinterpret_cast<const nlmsghdr*>(answer);
  if (length < 0 || !NLMSG_OK(reply, static_cast<unsigned>(length)) ||
      reply->nlmsg_type != SOCK_DIAG_BY_FAMILY) {
    return std::nullopt;
  }
  // The diagnostics follow the header at its aligned length (NLMSG_DATA).
  inet_diag_msg diagnostics{};
  if (static_cast<std::size_t>(length) < NLMSG_HDRLEN + sizeof diagnostics) return std::nullopt;
  std::memcpy(&diagnostics, answer + NLMSG_HDRLEN, sizeof diagnostics);
  return diagnostics.idiag_inode;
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
  // The dialer connects to numeric addresses, so the URL names the peer.
  char url[512] = {};
  if (natsConnection_GetConnectedUrl(connection, url, sizeof url) != NATS_OK) return;
  const EndpointParts peer = ParseEndpoint(url);
  const std::optional<unsigned> inode =
      ConnectionInode(local_ip.get(), local_port, std::string(peer.host),
                      std::atoi(std::string(peer.port).c_str()));
  if (!inode) return;

  const std::string socket_link = "socket:[" + std::to_string(*inode) + "]";
  const std::unique_ptr<DIR, DirectoryCloser> descriptors(opendir("/proc/self/fd"));
  if (descriptors == nullptr) return;
  while (const dirent* entry = readdir(descriptors.get())) {
    char target[64] = {};
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    if (readlink(link.c_str(), target, sizeof target - 1) <= 0 || socket_link != target) continue;
    const int fd = std::atoi(entry->d_name);
    fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
    return;
  }
}

}  // namespace ORVA::ServiceBus::Controller
