#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace zeroconfig::testing {

// `count` connections to 127.0.0.1:port that each send the head of a
// request one byte a second, a header field that never ends; a connection
// the server closes is opened again, until the object goes.
class SlowClients {
 public:
  SlowClients(int port, int count);
  SlowClients(const SlowClients&) = delete;
  SlowClients& operator=(const SlowClients&) = delete;
  ~SlowClients();

  // How many connections the server has closed so far.
  int reopened() const { return reopened_.load(); }

 private:
  struct Connection {
    int fd = -1;  // -1: refused
    std::size_t sent = 0;
  };

  // A connection with the first byte of its request sent.
  Connection Open() const;
  // Sends the next byte of the head; false once the server has closed the
  // connection.
  static bool SendByte(Connection& connection);

  const int port_;
  std::vector<Connection> connections_;
  std::atomic<int> reopened_{0};
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable stop_;
  std::thread thread_;
};

}  // namespace zeroconfig::testing
