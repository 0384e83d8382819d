#include "support/FakeServers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string_view>
#include <utility>

namespace zeroconfig::testing {

namespace {

// A NATS client waits for this line before it sends its CONNECT; auth_required asks it to include
// its credentials there.
constexpr char kInfo[] =
    "INFO {\"server_id\":\"recording\",\"version\":\"2.9.10\",\"proto\":1,\"headers\":true,"
    "\"max_payload\":1048576,\"auth_required\":true}\r\n";
// Also bounds how long an idle serving thread takes to notice the stop flag.
constexpr int kPollMs = 20;

// A loopback socket listening on a port of its own; its port in `port`.
int Listen(int backlog, int& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port was left 0, so the system picks a free one at bind, and getsockname tells which.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) close(fd);
    throw std::runtime_error("cannot listen on loopback");
  }
  port = ntohs(address.sin_port);
  return fd;
}

// A loopback connection to `port`; -1 when it cannot be made.
int ConnectTo(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    return fd;
  }
  if (fd >= 0) close(fd);
  return -1;
}

}  // namespace

RecordingServer::RecordingServer() {
  listener_ = Listen(16, port_);
  thread_ = std::thread([this] { Serve(); });
}

RecordingServer::~RecordingServer() {
  stopping_ = true;
  thread_.join();
  close(listener_);
}

std::string RecordingServer::Received() const {
  const std::lock_guard lock(mutex_);
  return received_;
}

// One thread polls the listener and every connection it took.
void RecordingServer::Serve() {
  std::vector<pollfd> fds = {{listener_, POLLIN, 0}};
  while (!stopping_) {
    // A time-out and an error both go back to the test of the stop flag.
    if (poll(fds.data(), fds.size(), kPollMs) <= 0) continue;
    if ((fds[0].revents & POLLIN) != 0) {
      const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) {
        // One byte less than the array, to leave out its terminating zero.
        if (write(client, kInfo, sizeof kInfo - 1) < 0)
          close(client);
        else
          fds.push_back({client, POLLIN, 0});
      }
    }
    // A client accepted in this round has revents 0 and waits for the next poll. After an erase
    // the index stays, as the next entry has moved into its place.
    for (std::size_t i = 1; i < fds.size();) {
      if (fds[i].revents == 0) {
        ++i;
        continue;
      }
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        const std::lock_guard lock(mutex_);
        received_.append(buffer, static_cast<std::size_t>(n));
        ++i;
      } else {
        close(fds[i].fd);
        fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
  for (std::size_t i = 1; i < fds.size(); ++i) close(fds[i].fd);
}

BlackHole::BlackHole() {
  listener_ = Listen(0, port_);
  // A backlog of 0 still queues a connection or two; fill the queue, so
  // that the next handshake is dropped.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port_));
  for (int i = 0; i < 4; ++i) {
    // Non-blocking, since a connect that finds the queue full would otherwise hold up the
    // constructor. The sockets stay open until the destructor, to keep their places in the queue.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    fillers_.push_back(fd);
  }
}

BlackHole::~BlackHole() {
  for (const int fd : fillers_) close(fd);
  close(listener_);
}

CuttableRelay::CuttableRelay(int server_port) : server_port_(server_port) {
  listener_ = Listen(16, port_);
  thread_ = std::thread([this] { Serve(); });
}

CuttableRelay::~CuttableRelay() {
  stopping_ = true;
  thread_.join();
  close(listener_);
}

// One thread polls the listener and both ends of every relayed connection;
// fds[2k + 1] and fds[2k + 2] are the two ends of one.
void CuttableRelay::Serve() {
  std::vector<pollfd> fds = {{listener_, POLLIN, 0}};
  while (!stopping_) {
    if (poll(fds.data(), fds.size(), kPollMs) <= 0) continue;
    if ((fds[0].revents & POLLIN) != 0) {
      const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      // The client's connection is kept only if the server can be reached, so entries always come
      // in pairs.
      const int server = client >= 0 ? ConnectTo(server_port_) : -1;
      if (server >= 0) {
        fds.push_back({client, POLLIN, 0});
        fds.push_back({server, POLLIN, 0});
      } else if (client >= 0) {
        close(client);
      }
    }
    for (std::size_t i = 1; i < fds.size();) {
      // The listener has index 0, so an odd index has its peer after it and an even one before it:
      // 3 pairs with 4, and 4 with 3.
      const std::size_t peer = i % 2 == 1 ? i + 1 : i - 1;
      char buffer[16384];
      // An end with nothing to report counts as 1, which passes for neither data nor a close.
      const ssize_t n = fds[i].revents == 0 ? 1 : read(fds[i].fd, buffer, sizeof buffer);
      // Once cut, bytes are still read but dropped, and both connections stay open: each end sees
      // silence, not a disconnect.
      if (fds[i].revents != 0 && n > 0 && !cut_) {
        // A write that fails shows up as the peer's end closing.
        const ssize_t written = write(fds[peer].fd, buffer, static_cast<std::size_t>(n));
        static_cast<void>(written);
      }
      if (n <= 0) {
        // One end closed: close the pair.
        const std::size_t first = i % 2 == 1 ? i : i - 1;
        close(fds[first].fd);
        close(fds[first + 1].fd);
        fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(first),
                  fds.begin() + static_cast<std::ptrdiff_t>(first + 2));
        // The following pair has moved down to this index. If 3 and 4 were closed, the former 5
        // and 6 are now 3 and 4.
        i = first;
        continue;
      }
      ++i;
    }
  }
  for (std::size_t i = 1; i < fds.size(); ++i) close(fds[i].fd);
}

namespace {

// The value a CONNECT line gives `field` ("gateway":"A"), or "" when the
// line gives none.
std::string ConnectValue(const std::string& line, const std::string& field) {
  const std::string key = "\"" + field + "\":\"";
  const std::size_t at = line.find(key);
  if (at == std::string::npos) return {};
  const std::size_t end = line.find('"', at + key.size());
  return end == std::string::npos ? std::string()
                                  : line.substr(at + key.size(), end - at - key.size());
}

// One relayed connection: the dialer's end, the server's, and what the
// dialer sent before its value was known.
struct RelayedLink {
  int dialer = -1;
  int server = -1;
  bool known = false;
  std::string value;
  std::string first_line;
};

}  // namespace

ConnectRelay::ConnectRelay(int server_port, std::string field, Refused refused)
    : server_port_(server_port), field_(std::move(field)), refused_(std::move(refused)) {
  listener_ = Listen(16, port_);
  thread_ = std::thread([this] { Serve(); });
}

ConnectRelay::~ConnectRelay() {
  stopping_ = true;
  thread_.join();
  close(listener_);
}

// One thread polls the listener and both ends of every link; fds[2k + 1] and
// fds[2k + 2] are the dialer's and the server's ends of links[k].
void ConnectRelay::Serve() {
  std::vector<pollfd> fds = {{listener_, POLLIN, 0}};
  std::vector<RelayedLink> links;
  const auto close_link = [&](std::size_t k) {
    close(links[k].dialer);
    close(links[k].server);
    links.erase(links.begin() + static_cast<std::ptrdiff_t>(k));
    fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(2 * k + 1),
              fds.begin() + static_cast<std::ptrdiff_t>(2 * k + 3));
  };
  while (!stopping_) {
    for (std::size_t k = 0; k < links.size();) {
      if (links[k].known && refused_(links[k].value)) {
        close_link(k);
      } else {
        ++k;
      }
    }
    if (poll(fds.data(), fds.size(), kPollMs) <= 0) continue;
    if ((fds[0].revents & POLLIN) != 0) {
      const int dialer = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      const int server = dialer >= 0 ? ConnectTo(server_port_) : -1;
      if (server >= 0) {
        links.push_back({dialer, server, false, {}, {}});
        fds.push_back({dialer, POLLIN, 0});
        fds.push_back({server, POLLIN, 0});
      } else if (dialer >= 0) {
        close(dialer);
      }
    }
    for (std::size_t i = 1; i < fds.size();) {
      const std::size_t k = (i - 1) / 2;
      const bool from_dialer = i % 2 == 1;
      char buffer[16384];
      const ssize_t n = fds[i].revents == 0 ? 1 : read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        close_link(k);
        i = 2 * k + 1;
        continue;
      }
      if (fds[i].revents != 0) {
        RelayedLink& link = links[k];
        std::string_view bytes(buffer, static_cast<std::size_t>(n));
        if (from_dialer && !link.known) {
          // Held back until the CONNECT line is whole and its value known.
          link.first_line.append(bytes);
          if (link.first_line.find("\r\n") == std::string::npos) {
            ++i;
            continue;
          }
          link.known = true;
          link.value = ConnectValue(link.first_line, field_);
          bytes = link.first_line;
        }
        // A write that fails shows up as the other end closing.
        const ssize_t written =
            write(from_dialer ? link.server : link.dialer, bytes.data(), bytes.size());
        static_cast<void>(written);
      }
      ++i;
    }
  }
  for (const RelayedLink& link : links) {
    close(link.dialer);
    close(link.server);
  }
}

}  // namespace zeroconfig::testing
