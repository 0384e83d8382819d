#include "SlowClients.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string_view>

#include "HttpClient.h"

namespace zeroconfig::testing {

SlowClients::SlowClients(int port, int count)
    : port_(port), connections_(static_cast<std::size_t>(count)) {
  for (Connection& connection : connections_) connection = Open();
  thread_ = std::thread([this] {
    while (!stopping_.load()) {
      for (Connection& connection : connections_) {
        if (!SendByte(connection)) {
          close(connection.fd);
          connection = Open();
          reopened_.fetch_add(1);
        }
      }
      std::unique_lock lock(mutex_);
      stop_.wait_for(lock, std::chrono::seconds(1), [this] { return stopping_.load(); });
    }
  });
}

SlowClients::~SlowClients() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_.notify_all();
  thread_.join();
  for (const Connection& connection : connections_) close(connection.fd);
}

SlowClients::Connection SlowClients::Open() const {
  Connection connection{ConnectTcp("127.0.0.1", port_)};
  if (connection.fd >= 0 && !SendByte(connection)) {
    close(connection.fd);
    connection.fd = -1;
  }
  return connection;
}

bool SlowClients::SendByte(Connection& connection) {
  static constexpr std::string_view kHead = "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Slow: ";
  if (connection.fd < 0) return false;
  char unread;
  const ssize_t peeked = recv(connection.fd, &unread, 1, MSG_DONTWAIT | MSG_PEEK);
  if (peeked == 0 || (peeked < 0 && errno != EAGAIN)) return false;
  const char next = connection.sent < kHead.size() ? kHead[connection.sent] : 'a';
  if (send(connection.fd, &next, 1, MSG_NOSIGNAL) != 1) return false;
  ++connection.sent;
  return true;
}

}  // namespace zeroconfig::testing
